#pragma once
#include "Errors.h"

// An error already shown to the operator: whoever catches it must not show it again.
class EAbort : public EVelmoraError {
public:
    using EVelmoraError::EVelmoraError;
};
