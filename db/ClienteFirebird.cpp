#include "ClienteFirebird.h"

#include "FbApi.h"

void CarregaClienteFirebird()
{
    // An attachment to no database at all: it fails at once, touches no file, and the library has
    // done its first-attachment set-up by then. Its failure is the expected outcome.
    try {
        fb::Status status;
        fb::Ref<Firebird::IProvider> dispatcher(fb::Master()->getDispatcher());
        fb::Ref<Firebird::IAttachment> nenhuma(dispatcher->attachDatabase(&status, "", 0, nullptr));
    } catch (const EDatabaseError&) {
    }
}
