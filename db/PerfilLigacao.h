#pragma once

// How a run uses its link to a database, given by whoever starts the run (a front end, the benchmark,
// a test) and handed to each of its connections (TIBDatabase::SetPerfilLigacao). Every member's
// default lets the database layer choose from the attachment itself: embedded or through a server,
// and the round trip it measured when it connected.
struct TPerfilLigacao {
    // Through a server, a selection's rows are read ahead on a thread of their own while the run
    // writes them: -1 when the round trip is 1 ms or more, 0 never, 1 always.
    int leituraAntecipada = -1;
    // The longest blob content that comes within a source row, in bytes; -1: the layer's own choice.
    int blobNaLinha = -1;
    // Rows an insert batch sends per round trip; 0: the layer's choice for the attachment.
    int linhasPorEnvio = 0;
};
