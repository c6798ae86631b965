// velmora-bench-janela: one separation through the main window, as an operator would run it (files
// picked, every group ticked, "Separar" clicked), on whatever Qt platform is set (the benchmark uses
// offscreen). Takes velmora-cli's arguments and writes the same run report, fed as a listener of the run.
#include "ExecucaoSeparacao.h"
#include "RelatorioSeparacao.h"
#include "TelaPrincipal.h"

#include <QApplication>
#include <QCheckBox>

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
    QStringList grupos;
    for (const TGrupoSeparacao& grupo : kGrupos) {
        if (auto* caixa = janela.findChild<QCheckBox*>(grupo.marca))
            caixa->setChecked(true);
        grupos << grupo.chave;
    }
    QApplication::processEvents();

    // The report listens to the run beside the window's own report.
    TRelatorioSeparacao relatorio;
    {
        TOuvinteScope ouvinte(relatorio);
        relatorio.IniciaExecucao(QStringLiteral("velmora"), origem, grupos);
        janela.btnConverterClick(nullptr);
        relatorio.ConcluiExecucao();
    }
    if (!relatorioArquivo.isEmpty())
        relatorio.GravaArquivo(relatorioArquivo);
    return dialogos.mensagens == QStringList{QStringLiteral("Conversão concluída com sucesso!")} ? 0 : 1;
}
