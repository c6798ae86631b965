/*
 * Holds the small parts of the branch copies: totals and texts for the operator, the marks that
 * tell whether a table changed, and the name of the copies' database. Totals are summed from the
 * table list on each call, so they follow its current contents. A mark is compared as text, so
 * both sides must be formatted by MarcaTabela.
 */
#include "CopiaFilial.h"

#include "IBDatabase.h"
#include "IBQuery.h"

#include <QLocale>

qint64 TCopiaFilial::Linhas() const
{
    qint64 n = 0;
    for (const TTabelaCopiada& t : tabelas)
        n += t.linhas;
    return n;
}

qint64 TCopiaFilial::Bytes() const
{
    qint64 n = 0;
    for (const TTabelaCopiada& t : tabelas)
        n += t.bytes;
    return n;
}

QStringList TCopiaFilial::NomesTabelas() const
{
    QStringList nomes;
    for (const TTabelaCopiada& t : tabelas)
        nomes << t.tabela;
    return nomes;
}

QString TCopiaFilial::Descricao() const
{
    return QStringLiteral("%1: %2 linhas, %3 tabelas, %4, em %5")
        .arg(nome, QLocale(QLocale::Portuguese, QLocale::Brazil).toString(Linhas()))
        .arg(tabelas.size())
        .arg(TextoTamanho(Bytes()), banco);
}

QString TextoTamanho(qint64 bytes)
{
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    // The unit is chosen before rounding: 1048575 bytes is still under the limit and shows as
    // "1.024 KB".
    if (bytes < 1024 * 1024)
        return br.toString(bytes / 1024.0, 'f', 0) + QStringLiteral(" KB");
    if (bytes < 1024LL * 1024 * 1024)
        return br.toString(bytes / (1024.0 * 1024), 'f', 1) + QStringLiteral(" MB");
    return br.toString(bytes / (1024.0 * 1024 * 1024), 'f', 1) + QStringLiteral(" GB");
}

QString MarcaTabela(qint64 linhas, qint64 menor, qint64 maior, double soma)
{
    if (linhas == 0)
        return QStringLiteral("0///");
    // Format 'f' keeps a large sum out of exponent notation.
    return QStringLiteral("%1/%2/%3/%4").arg(linhas).arg(menor).arg(maior).arg(QString::number(soma, 'f', 0));
}

QString MarcaDaCarga(qint64 linhas, qint64 transacao)
{
    // With one transaction for all rows, smallest equals largest and the sum is a product: 3 rows
    // by 310 give "3/310/310/930".
    return MarcaTabela(linhas, transacao, transacao, static_cast<double>(linhas) * static_cast<double>(transacao));
}

qint64 TransacaoCorrente(TIBDatabase& banco)
{
    TIBQuery q;
    q.SetDatabase(&banco);
    // RDB$DATABASE holds exactly one row, so the query returns one value.
    q.SQL().SetText(QStringLiteral("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE"));
    q.Open();
    return q.Fields(0).AsInteger();
}

QString BancoDasCopias(const QString& caminhoFilial)
{
    return caminhoFilial + QStringLiteral(".copias.fdb");
}
