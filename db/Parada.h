#pragma once

// A check the database layer makes while it waits or reads for long without returning to its caller:
// while a query waits for the rows another query of the same transaction is reading, and between the
// pieces of a selection read into a temporary file. The check may raise to stop the wait or the
// reading (a front end's interruption, see interrupcao::InstalaTratadores); the query then raises it
// to its caller. Process-wide; none by default.
using TVerificacaoParada = void (*)();
void DefineVerificacaoParada(TVerificacaoParada verificacao);
// Runs the check, if any.
void VerificaParada();
