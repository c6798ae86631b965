// velmora-bench-janela: one separation through the main window, as an operator would run it (files
// picked, every group ticked, "Separar" clicked, the window's loop run until the run has ended), on
// whatever Qt platform is set (the benchmark uses offscreen). Takes velmora-cli's arguments and writes
// the same run report: the one the window appends to its log.
#include "ContextoDoAmbiente.h"
#include "ExecucaoSeparacao.h"
#include "RelatorioSeparacao.h"
#include "TelaPrincipal.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>

#include <cstdio>

namespace {

// Answers the file pickers in the order they open and writes each message box to standard error.
class TDialogosRoteiro final : public TDialogos {
public:
    QStringList arquivos;
    QStringList mensagens;

    void Mensagem(QWidget*, const QString& texto, TMsgDlgType) override
    {
        mensagens << texto;
        std::fprintf(stderr, "%s\n", qUtf8Printable(texto));
    }
    // Nobody stops the measured run.
    bool Confirma(QWidget*, const QString& texto) override
    {
        mensagens << texto;
        return false;
    }
    QString AbreArquivo(QWidget*, const QString&, const QString&) override
    {
        return arquivos.isEmpty() ? QString() : arquivos.takeFirst();
    }
};

} // namespace

int main(int argc, char** argv)
{
    NomeiaFusoHorarioLocal();  // as the window's own main() does
    QApplication aplicacao(argc, argv);
    QString origem, relatorioArquivo;
    QStringList filiais(4);
    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--origem")
            origem = args[++i];
        else if (args[i] == u"--relatorio")
            relatorioArquivo = args[++i];
        else if (args[i].startsWith(u"--filial0")) {
            const int filial = args[i].right(1).toInt() % 4;
            filiais[filial] = args[++i];
        }
    }

    // The window's log goes beside the report, not into the user's own.
    if (!relatorioArquivo.isEmpty())
        qputenv("XDG_DATA_HOME", QFile::encodeName(relatorioArquivo + QStringLiteral(".dados")));

    TDialogosRoteiro dialogos;
    dialogos.arquivos = QStringList{origem} + filiais;
    TFPrincipal janela(&dialogos);
    janela.show();
    QApplication::processEvents();
    janela.btnAbrirOrigemClick(nullptr);
    janela.btnAbrirFilial00Click(nullptr);
    janela.btnAbrirFilial01Click(nullptr);
    janela.btnAbrirFilial02Click(nullptr);
    janela.btnAbrirFilial03Click(nullptr);
    for (const TGrupoSeparacao& grupo : kGrupos)
        if (auto* caixa = janela.findChild<QCheckBox*>(grupo.marca))
            caixa->setChecked(true);
    QApplication::processEvents();

    janela.btnConverterClick(nullptr);
    while (janela.Separando())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!relatorioArquivo.isEmpty()) {
        // The run's report is the log's last line.
        QFile log(TRelatorioSeparacao::CaminhoLogPadrao());
        if (!log.open(QIODevice::ReadOnly))
            return 1;
        const QList<QByteArray> linhas = log.readAll().trimmed().split('\n');
        QFile arquivo(relatorioArquivo);
        if (!arquivo.open(QIODevice::WriteOnly) || arquivo.write(linhas.last()) < 0)
            return 1;
    }
    return dialogos.mensagens == QStringList{QStringLiteral("Conversão concluída com sucesso!")} ? 0 : 1;
}
