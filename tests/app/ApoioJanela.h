#pragma once
// What the window's tests share: its dialogs recorded instead of shown, and whether another process
// can open a database file.
#include "Apoio.h"
#include "Componentes.h"
#include "Dialogos.h"
#include "TelaPrincipal.h"

#include <QCheckBox>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <vector>

// Message boxes and file pickers of the window, recorded; a picker answers from a queue (an empty
// answer is a cancel). Each box also notes the branch the window showed when it came up.
class DialogosGravados final : public TDialogos {
public:
    struct Caixa {
        TMsgDlgType tipo;
        QString texto;
        QString filial;  // lblFilial at that moment
    };
    struct Pedido {
        QString pasta;
        QString filtro;
    };

    void Mensagem(QWidget* janela, const QString& texto, TMsgDlgType tipo) override
    {
        QString filial;
        if (janela)
            if (auto* rotulo = dynamic_cast<TRotulo*>(janela->findChild<QWidget*>(QStringLiteral("lblFilial"))))
                filial = rotulo->text();
        caixas.push_back({tipo, texto, filial});
        // A box that stays open until this returns, as a real one stays until the operator's OK.
        if (aberta)
            aberta(caixas.back());
    }
    // A question is recorded and answered from confirmacoes ("Sim" when it is empty).
    bool Confirma(QWidget*, const QString& texto) override
    {
        perguntas << texto;
        return confirmacoes.isEmpty() || confirmacoes.takeFirst();
    }
    QString AbreArquivo(QWidget*, const QString& pasta, const QString& filtro) override
    {
        pedidos.push_back({pasta, filtro});
        return respostas.isEmpty() ? QString() : respostas.takeFirst();
    }
    QStringList Textos() const
    {
        QStringList textos;
        for (const Caixa& c : caixas)
            textos << c.texto;
        return textos;
    }

    std::vector<Caixa> caixas;
    std::vector<Pedido> pedidos;
    QStringList respostas;
    QStringList perguntas;
    QList<bool> confirmacoes;
    std::function<void(const Caixa&)> aberta;
};

// True when another process can open the database file: this one holds no attachment to it (the
// embedded engine locks a file it has open against every other process). The probe is a shell started
// with the program, before any database was open: a child forked from this process while the run has
// a file open would hold that file's lock until its exec, and the run's next attachment would fail.
inline bool LivreParaOutroProcesso(const QString& caminho)
{
    QByteArray saida;
    int codigo = -1;
    if (!apoio::SondaIsql(caminho, saida, codigo))
        return false;
    if (!saida.contains("LIVRE"))
        qWarning("%s: %s", qPrintable(caminho), saida.constData());
    return codigo == 0 && saida.contains("LIVRE");
}
// Started as the program starts, before a test opens any database.
inline const bool kSondaIsqlIniciada = (apoio::IniciaSondaIsql(), true);

// The dialogs of a window in a process of its own (a test's child): each box's text also goes to
// standard output, then the real box is shown (offscreen); the pickers answer from a list.
class DialogosDaJanelaFilha final : public TDialogos {
public:
    explicit DialogosDaJanelaFilha(QStringList respostasDosSeletores) : respostas(std::move(respostasDosSeletores)) {}
    void Mensagem(QWidget* janela, const QString& texto, TMsgDlgType tipo) override
    {
        std::fprintf(stdout, "%s\n", qUtf8Printable(texto));
        std::fflush(stdout);
        TDialogosQt().Mensagem(janela, texto, tipo);
    }
    bool Confirma(QWidget* janela, const QString& texto) override
    {
        std::fprintf(stdout, "%s\n", qUtf8Printable(texto));
        std::fflush(stdout);
        return TDialogosQt().Confirma(janela, texto);
    }
    QString AbreArquivo(QWidget*, const QString&, const QString&) override { return respostas.isEmpty() ? QString() : respostas.takeFirst(); }

    QStringList respostas;
};

// The source and the four branches picked through the window's pickers, and the suppliers ticked.
inline void EscolheTudoComFornecedores(TFPrincipal& janela)
{
    janela.btnAbrirOrigemClick(nullptr);
    janela.btnAbrirFilial00Click(nullptr);
    janela.btnAbrirFilial01Click(nullptr);
    janela.btnAbrirFilial02Click(nullptr);
    janela.btnAbrirFilial03Click(nullptr);
    janela.findChild<QCheckBox*>(QStringLiteral("chkFornecedores"))->setChecked(true);
}
