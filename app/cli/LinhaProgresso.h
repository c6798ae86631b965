#pragma once
#include <QString>
#include <QStringList>

#include <vector>

// The progress line of velmora-cli on a terminal: one part per branch ("01 45% Separando Clientes"),
// then the rows per second of the whole run. It is redrawn in place, so it must never wrap: when the
// terminal is narrow the parts lose whole words from their ends (the branch's code and the word after
// it stay), never letters, and the rate is always kept.
class TLinhaProgresso {
public:
    // Columns left free at the end of the line: the terminal echoes Ctrl+C as "^C" after it, and a
    // line that wrapped there would stay on the screen.
    static constexpr int kFolga = 3;

    // The line for a terminal of largura columns (0: unknown, nothing shortened). partes are the
    // branches' texts, taxa the rate's text (empty: none yet).
    static QString Monta(const QStringList& partes, const QString& taxa, int largura);
};
