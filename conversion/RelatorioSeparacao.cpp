/*
 * Collects what a separation run did and turns it into a JSON report, a log line or a short text
 * for the operator. IniciaExecucao clears the run's state and IniciaFilial opens a branch; the
 * copy, table and result calls that follow act on the last entry of filiais_, so they must come in
 * the order the work happens. One steady clock, read through Marca, splits a branch's time among
 * its stages, while date-times give the instants shown. ConcluiExecucao stamps the end, without
 * which Sucesso stays false and the total time is 0. The remaining functions write the result, or
 * check beforehand whether a path can be written.
 */
#include "RelatorioSeparacao.h"

#include "ArquivoSeguro.h"
#include "CopiaFilial.h"
#include "Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

QDateTime Agora()
{
    return QDateTime::currentDateTimeUtc();
}

// An instant that was not recorded becomes a JSON null, so the key is still present: an unfinished
// branch has "fim": null.
QJsonValue Momento(const QDateTime& momento)
{
    return momento.isValid() ? QJsonValue(momento.toString(Qt::ISODateWithMs)) : QJsonValue();
}

// Difference of two wall-clock instants, in seconds with milliseconds kept. A missing end gives 0
// and not an error, which is what the totals of a running run rely on.
double Segundos(const QDateTime& inicio, const QDateTime& fim)
{
    return inicio.isValid() && fim.isValid() ? inicio.msecsTo(fim) / 1000.0 : 0.0;
}

// Milliseconds are all a person reads in a report.
double Arredonda(double segundos)
{
    // For example 12.34567 becomes 12345.67, rounds to 12346 and comes out as 12.346.
    return qRound64(segundos * 1000.0) / 1000.0;
}

} // namespace

// Makes the object ready for another run. The clock and its mark are left running, because only
// differences between marks are used. Clearing fim_ matters: a leftover end would let Sucesso and
// SegundosTotais answer for the run before.
void TRelatorioSeparacao::IniciaExecucao(const QString& programa, const QString& origem, const QStringList& grupos,
                                         const QDateTime& inicio)
{
    programa_ = programa;
    origem_ = origem;
    grupos_ = grupos;
    inicio_ = inicio.isValid() ? inicio : Agora();
    fim_ = {};
    filiais_.clear();
    interrompida_ = false;
}

// Each call closes one stretch of time and opens the next, so consecutive results add up to the
// time elapsed with no gap or overlap. A call therefore has a side effect even when its result is
// dropped: an extra one takes seconds away from whatever is marked next.
double TRelatorioSeparacao::Marca()
{
    // The clock starts at the first mark, which therefore returns practically 0.
    if (!relogio_.isValid())
        relogio_.start();
    const qint64 agora = relogio_.nsecsElapsed();
    const double segundos = (agora - marcaNs_) / 1e9;
    marcaNs_ = agora;
    return segundos;
}

// The entry gets no start instant and no mark, so its times stay null or 0. As concluida remains
// false, its presence alone makes Sucesso false.
void TRelatorioSeparacao::FilialNaoAlcancada(const QString& codigo, const QString& destino)
{
    TFilial filial;
    filial.codigo = codigo;
    filial.destino = destino;
    filial.alcancada = false;
    filiais_.push_back(std::move(filial));
}

// Stores the time since IniciaFilial's mark as the part before the tables, and moves the mark so
// that the first table does not count it again. Without an open branch nothing happens and the
// mark stays where it was.
void TRelatorioSeparacao::CopiaIniciada()
{
    if (TFilial* filial = FilialAtual(); filial && !filial->concluida)
        filial->segundosAntes = Marca();
}

// Unlike TabelaCopiada, this does not open a branch when none is open: the figures are dropped. It
// sets no mark, so the time spent making the copy falls into the next marked stretch.
void TRelatorioSeparacao::CopiaGuardada(const QString& nome, const QString& banco, qint64 linhas, qint64 bytes)
{
    if (TFilial* filial = FilialAtual(); filial && !filial->concluida) {
        filial->copia = nome;
        filial->bancoCopia = banco;
        filial->linhasCopia = linhas;
        filial->bytesCopia = bytes;
    }
}

void TRelatorioSeparacao::IniciaFilial(const QString& codigo, const QString& destino)
{
    TFilial filial;
    filial.codigo = codigo;
    filial.destino = destino;
    filial.inicio = Agora();
    // The result is dropped on purpose: the time since the last branch belongs to neither. The
    // mark left behind is the zero point for this branch's total in FilialConcluida.
    Marca();
    inicioFilialNs_ = marcaNs_;
    filiais_.push_back(std::move(filial));
}

// The pointer goes into a vector, so a later push_back may invalidate it. Callers that open a
// branch have to ask for it again.
TRelatorioSeparacao::TFilial* TRelatorioSeparacao::FilialAtual()
{
    return filiais_.empty() ? nullptr : &filiais_.back();
}

void TRelatorioSeparacao::TabelaCopiada(const QString& tabela, qint64 selecionadas, qint64 gravadas, double segundos)
{
    // A front end that does not announce its branches still gets them reported: figures outside a
    // begun branch open one, and the next branch result names it.
    TFilial* filial = FilialAtual();
    if (!filial || filial->concluida) {
        IniciaFilial(QString(), QString());
        filial = FilialAtual();
    }
    // Taken after a branch may have been opened above, since IniciaFilial moves the mark itself;
    // figures that opened their own branch thus start from about 0 seconds.
    double proprios = Marca();
    // Written inside the previous table's loop: its own seconds come out of that table's. (Heard
    // without the run's marks, as a test does, the copier's figure stands.)
    if (segundos > proprios && !filial->tabelas.empty()) {
        // Say the previous table has 10 s, the mark gives 0.01 s and the copier reports 4 s. Then
        // 3.99 s move over, leaving 6.01 s there and 4 s here, and the sum is still 10.01 s. The
        // qMin keeps the previous table from going below zero.
        TTabela& anterior = filial->tabelas.back();
        const double tirados = qMin(segundos - proprios, anterior.segundos);
        anterior.segundos -= tirados;
        proprios += tirados;
    }
    // Matters when the previous table had too little to give, or there was none: the copier's
    // figure then stands, even if the sum exceeds the marked time.
    proprios = qMax(proprios, segundos);
    filial->tabelas.push_back({tabela, selecionadas, gravadas, proprios});
}

namespace {

// The text a box shows breaks its lines with "\r" and "\n"; in a report (one JSON document per line
// in the log) it is one line: every control character becomes a space, and the spaces around a
// former break become one.
QString UmaLinha(const QString& texto)
{
    // The match needs at least one control character, so ordinary double spaces inside the text
    // are kept. "a \r\n  b" becomes "a b".
    static const QRegularExpression quebra(QStringLiteral(" *[\\x00-\\x1f\\x7f][\\x00-\\x1f\\x7f ]*"));
    return QString(texto).replace(quebra, QStringLiteral(" ")).trimmed();
}

// The first line of a message that says something, cut at a length a box line can hold.
QString PrimeiraLinha(const QString& texto)
{
    constexpr qsizetype kMaximo = 160;
    // Splitting on either character handles "\r", "\n" and "\r\n" alike. A line of blanks survives
    // SkipEmptyParts, which is why the loop goes on until UmaLinha leaves something; if no line
    // does, the result is empty.
    static const QRegularExpression quebra(QStringLiteral("[\\r\\n]"));
    QString linha;
    for (const QString& parte : texto.split(quebra, Qt::SkipEmptyParts))
        if (linha = UmaLinha(parte); !linha.isEmpty())
            break;
    // Keeps 159 characters and adds the ellipsis, so the result is never longer than 160. Trimming
    // first avoids a space before the ellipsis.
    if (linha.size() > kMaximo)
        linha = linha.left(kMaximo - 1).trimmed() + QChar(0x2026);
    return linha;
}

} // namespace

void TRelatorioSeparacao::FilialConcluida(const QString& codigo, bool sucesso, const QString& erro)
{
    TFilial* filial = FilialAtual();
    // Names a branch that TabelaCopiada opened without a code. This must come before the
    // comparison below, which would otherwise take it for another branch and add a second entry.
    if (filial && !filial->concluida && filial->codigo.isEmpty())
        filial->codigo = codigo;
    // A result for another code, or a second result for the same one, gets an entry of its own and
    // leaves the earlier one untouched. Such an entry starts now, so its duration is about 0.
    if (!filial || filial->codigo != codigo || filial->concluida) {
        IniciaFilial(codigo, QString());
        filial = FilialAtual();
    }
    filial->concluida = true;
    filial->sucesso = sucesso;
    filial->erro = UmaLinha(erro);
    filial->erroCurto = PrimeiraLinha(erro);
    filial->fim = Agora();
    // This mark must precede the next line: it takes the time since the last table and moves
    // marcaNs_ to the end of the branch, from which the total is computed. With a start at 2 s and
    // an end at 14.4 s the branch took 12.4 s.
    filial->segundosDepois = Marca();
    filial->segundos = (marcaNs_ - inicioFilialNs_) / 1e9;
}

void TRelatorioSeparacao::ConcluiExecucao()
{
    fim_ = Agora();
}

bool TRelatorioSeparacao::Sucesso() const
{
    // A run without branches does not count as a success, although the loop below would find
    // nothing wrong with it.
    if (!fim_.isValid() || filiais_.empty() || interrompida_)
        return false;
    for (const TFilial& filial : filiais_)
        if (!filial.concluida || !filial.sucesso)
            return false;
    return true;
}

double TRelatorioSeparacao::SegundosTotais() const
{
    return Segundos(inicio_, fim_);
}

// ParaJson applies the same rule per table on its own, so a change here has to be made there too,
// or the summary and the report will disagree.
qint64 TRelatorioSeparacao::LinhasGravadas(const TFilial& filial)
{
    if (!filial.concluida || !filial.sucesso)
        return 0;
    qint64 gravadas = 0;
    for (const TTabela& t : filial.tabelas)
        gravadas += t.gravadas;
    return gravadas;
}

namespace {

const QLocale& PtBr()
{
    static const QLocale local(QLocale::Portuguese, QLocale::Brazil);
    return local;
}

QString Registros(qint64 n)
{
    if (n == 0)
        return QStringLiteral("nenhum registro gravado");
    return PtBr().toString(n) + (n == 1 ? QStringLiteral(" registro gravado") : QStringLiteral(" registros gravados"));
}

} // namespace

QString TextoDuracao(double segundos)
{
    // From 59.95 on, one decimal would round to "60,0 s"; the minutes form takes over there and
    // gives "1 min 00 s".
    if (segundos < 59.95)
        return PtBr().toString(segundos, 'f', 1) + QStringLiteral(" s");
    // Rounding comes before the split, so the seconds part cannot reach 60: 119.7 becomes 120 and
    // then "2 min 00 s". Minutes are padded to two digits only after an hour: 3725 gives 1, 2 and
    // 5, shown as "1 h 02 min 05 s".
    const qint64 inteiros = qRound64(segundos);
    const qint64 horas = inteiros / 3600, minutos = inteiros / 60 % 60, resto = inteiros % 60;
    const QString minSeg = QStringLiteral("%1 min %2 s").arg(minutos, horas > 0 ? 2 : 1, 10, QChar(u'0')).arg(resto, 2, 10, QChar(u'0'));
    return horas > 0 ? QStringLiteral("%1 h ").arg(horas) + minSeg : minSeg;
}

// Duration first, then the branches in the order they were added, then the copies. A branch
// without a result reads as failed, like one that reported an error.
QStringList TRelatorioSeparacao::Resumo() const
{
    QStringList linhas{QStringLiteral("Duração: ") + TextoDuracao(SegundosTotais())};
    for (const TFilial& filial : filiais_) {
        QString linha = QStringLiteral("Filial ") + filial.codigo + QStringLiteral(": ");
        if (!filial.alcancada)
            linha += QStringLiteral("não separada");
        else if (filial.concluida && filial.sucesso)
            linha += Registros(LinhasGravadas(filial)) + QStringLiteral(" em ") + TextoDuracao(filial.segundos);
        else if (filial.erroCurto.isEmpty())
            linha += QStringLiteral("falhou, nada gravado");
        else
            linha += QStringLiteral("falhou, nada gravado: ") + filial.erroCurto;
        linhas << linha;
    }
    // Where each branch's copy of what the run replaced is, for an undo.
    for (const TFilial& filial : filiais_)
        if (!filial.copia.isEmpty())
            linhas << QStringLiteral("Cópia da Filial %1: %2, %3, em %4").arg(filial.codigo, filial.copia, TextoTamanho(filial.bytesCopia), filial.bancoCopia);
    return linhas;
}

QJsonObject TRelatorioSeparacao::ParaJson() const
{
    QJsonArray filiais;
    qint64 totalSelecionadas = 0, totalGravadas = 0;
    int comSucesso = 0, comErro = 0;
    for (const TFilial& filial : filiais_) {
        QJsonArray tabelas;
        qint64 selecionadas = 0, gravadas = 0;
        // An unfinished branch counts as failed here, so it gets the status "erro" even though its
        // error text is empty.
        const bool sucesso = filial.concluida && filial.sucesso;
        for (const TTabela& t : filial.tabelas) {
            // A branch that failed or was interrupted was rolled back: nothing of it stayed.
            const qint64 ficaram = sucesso ? t.gravadas : 0;
            tabelas.append(QJsonObject{{QStringLiteral("tabela"), t.tabela},
                                       {QStringLiteral("selecionadas"), t.selecionadas},
                                       {QStringLiteral("gravadas"), ficaram},
                                       {QStringLiteral("segundos"), Arredonda(t.segundos)}});
            selecionadas += t.selecionadas;
            gravadas += ficaram;
        }
        // Selected rows are totalled for failed branches too, written ones are not. If one branch
        // succeeds with 100 of 100 rows and another fails after 50 of 50, the totals are 150
        // selected and 100 written.
        totalSelecionadas += selecionadas;
        if (sucesso) {
            totalGravadas += gravadas;
            ++comSucesso;
        } else {
            // Includes unfinished branches and those the run did not reach, so the two counters
            // add up to the number of entries.
            ++comErro;
        }
        QJsonObject copia;
        if (!filial.copia.isEmpty())
            copia = QJsonObject{{QStringLiteral("nome"), filial.copia},
                                {QStringLiteral("banco"), filial.bancoCopia},
                                {QStringLiteral("linhas"), filial.linhasCopia},
                                {QStringLiteral("bytes"), filial.bytesCopia}};
        filiais.append(QJsonObject{{QStringLiteral("filial"), filial.codigo},
                                   {QStringLiteral("copia"), filial.copia.isEmpty() ? QJsonValue() : QJsonValue(copia)},
                                   {QStringLiteral("destino"), filial.destino},
                                   {QStringLiteral("status"), sucesso             ? QStringLiteral("sucesso")
                                                              : !filial.alcancada ? QStringLiteral("naoAlcancada")
                                                                                  : QStringLiteral("erro")},
                                   {QStringLiteral("erro"), filial.erro},
                                   {QStringLiteral("inicio"), Momento(filial.inicio)},
                                   {QStringLiteral("fim"), Momento(filial.fim)},
                                   {QStringLiteral("segundos"), Arredonda(filial.concluida ? filial.segundos : Segundos(filial.inicio, filial.fim))},
                                   {QStringLiteral("segundosAntesDasTabelas"), Arredonda(filial.segundosAntes)},
                                   {QStringLiteral("segundosDepoisDasTabelas"), Arredonda(filial.segundosDepois)},
                                   {QStringLiteral("linhasSelecionadas"), selecionadas},
                                   {QStringLiteral("linhasGravadas"), gravadas},
                                   {QStringLiteral("tabelas"), tabelas}});
    }
    const QJsonObject totais{{QStringLiteral("filiaisComSucesso"), comSucesso},
                             {QStringLiteral("filiaisComErro"), comErro},
                             {QStringLiteral("linhasSelecionadas"), totalSelecionadas},
                             {QStringLiteral("linhasGravadas"), totalGravadas},
                             {QStringLiteral("segundos"), Arredonda(Segundos(inicio_, fim_))}};
    return QJsonObject{{QStringLiteral("programa"), programa_},
                       {QStringLiteral("origem"), origem_},
                       {QStringLiteral("grupos"), QJsonArray::fromStringList(grupos_)},
                       {QStringLiteral("inicio"), Momento(inicio_)},
                       {QStringLiteral("fim"), Momento(fim_)},
                       {QStringLiteral("sucesso"), Sucesso()},
                       {QStringLiteral("interrompida"), interrompida_},
                       {QStringLiteral("filiais"), filiais},
                       {QStringLiteral("totais"), totais}};
}

void TRelatorioSeparacao::GravaArquivo(const QString& caminho) const
{
    GravaDocumentoJson(caminho, ParaJson());
}

void GravaDocumentoJson(const QString& caminho, const QJsonObject& documento)
{
    try {
        GravaArquivoSubstituindo(caminho, QJsonDocument(documento).toJson(QJsonDocument::Indented));
    } catch (const EVelmoraError& erro) {
        throw EVelmoraError(QStringLiteral("Não foi possível gravar o relatório em %1: %2").arg(caminho, erro.Message()));
    }
}

// The tests run from the name to its folder and stop at the first problem, so one reason is given.
// Success writes no report: it is a forecast, and GravaArquivo can still fail later.
QString ProblemaDoRelatorio(const QString& caminho)
{
    const QFileInfo arquivo(caminho);
    QString motivo;
    const QString pasta = arquivo.absolutePath();
    // Must come first, because QFileInfo's other questions follow a link and would answer for its
    // target.
    if (arquivo.isSymLink())
        motivo = QStringLiteral("%1 é um link simbólico: o Velmora não grava através de links.").arg(caminho);
    else if (arquivo.isDir())
        motivo = QStringLiteral("%1 é uma pasta").arg(caminho);
    else if (!QFileInfo(pasta).isDir())
        motivo = QStringLiteral("a pasta %1 não existe").arg(pasta);
    else if (arquivo.exists() && !arquivo.isWritable())
        motivo = QStringLiteral("sem permissão para gravar em %1").arg(caminho);
    else {
        // The report goes through a temporary file in the same folder: that must be possible.
        QTemporaryFile prova(pasta + QStringLiteral("/.velmora-prova-XXXXXX"));
        // Opening really creates the file, which tests the folder better than its permission bits
        // do. QTemporaryFile removes it when prova goes out of scope.
        if (!prova.open())
            motivo = QStringLiteral("sem permissão para gravar na pasta %1").arg(pasta);
    }
    return motivo.isEmpty() ? QString() : QStringLiteral("Não foi possível gravar o relatório em %1: %2").arg(caminho, motivo);
}

void TRelatorioSeparacao::AcrescentaAoLog(const QString& caminho) const
{
    const QString pasta = QFileInfo(caminho).absolutePath();
    if (!CriaPastaPrivada(pasta))
        throw EVelmoraError(QStringLiteral("Não foi possível criar a pasta %1 do registro das separações.").arg(pasta));
    try {
        // Compact JSON contains no raw line breaks, since those inside strings are escaped. The
        // added newline is thus the only one, and each run stays one line.
        AcrescentaAoArquivo(caminho, QJsonDocument(ParaJson()).toJson(QJsonDocument::Compact) + '\n');
    } catch (const EVelmoraError& erro) {
        throw EVelmoraError(QStringLiteral("Não foi possível gravar o registro das separações em %1: %2").arg(caminho, erro.Message()));
    }
}

QString TRelatorioSeparacao::ErroDoLog(const QString& caminho)
{
    const QString pasta = QFileInfo(caminho).absolutePath();
    const QString prefixo = QStringLiteral("Não é possível gravar o registro das separações em %1: ").arg(caminho);
    if (!CriaPastaPrivada(pasta))
        return prefixo + QStringLiteral("a pasta %1 não pode ser criada.").arg(pasta);
    // Creating a file in a folder takes both write and search permission on it.
    if (::access(QFile::encodeName(pasta).constData(), W_OK | X_OK) != 0)
        return prefixo + QStringLiteral("a pasta %1 não aceita gravação (%2).").arg(pasta, QString::fromLocal8Bit(strerror(errno)));
    const QFileInfo arquivo(caminho);
    if (arquivo.isSymLink())
        return prefixo + QStringLiteral("o nome é um link simbólico.");
    // A missing file is no problem, since the folder was found writable above. An existing one
    // must be a regular file, so a folder or a pipe with that name is refused.
    if (arquivo.exists() && (!arquivo.isFile() || ::access(QFile::encodeName(caminho).constData(), W_OK) != 0))
        return prefixo + QStringLiteral("o arquivo não aceita gravação.");
    return {};
}

QString TRelatorioSeparacao::CaminhoLogPadrao()
{
    // GenericDataLocation does not include the application's name, so front ends with different
    // names share the same log.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Velmora/separacoes.jsonl");
}
