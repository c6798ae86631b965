#pragma once
// The transaction of a connection: declared with the connection (IBDatabase.h), each of the pair
// referring to the other.
#include "IBDatabase.h"
