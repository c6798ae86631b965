#pragma once

// Loads the Firebird client library and lets it set up its process-wide state. The library installs
// its own SIGINT and SIGTERM handlers at the first attachment of the process (successful or not);
// they shut every connection down at once. A program that handles those signals itself calls this
// first and installs its handlers afterwards, so that they are the ones in force.
void CarregaClienteFirebird();
