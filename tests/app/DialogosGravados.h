#pragma once
// The window's dialogs for its tests: message boxes and file pickers recorded instead of shown.
#include "Componentes.h"
#include "Dialogos.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

// Message boxes and file pickers of the window, recorded; a picker answers from a queue (an empty
// answer is a cancel). Each box also notes the branch and the gauge the window showed when it came up.
class DialogosGravados final : public TDialogos {
public:
    struct Caixa {
        TMsgDlgType tipo;
        QString texto;
        QString filial;  // lblFilial at that moment
        int percentual;  // and the gauge's percentage
    };
    struct Pedido {
        QString pasta;
        QString filtro;
    };

    void Mensagem(QWidget* janela, const QString& texto, TMsgDlgType tipo) override
    {
        QString filial;
        int percentual = -1;
        if (janela) {
            if (auto* rotulo = dynamic_cast<TRotulo*>(janela->findChild<QWidget*>(QStringLiteral("lblFilial"))))
                filial = rotulo->text();
            if (auto* barra = dynamic_cast<TBarraProgresso*>(janela->findChild<QWidget*>(QStringLiteral("Barra"))))
                percentual = barra->PercentDone();
        }
        caixas.push_back({tipo, texto, filial, percentual});
        // A box that stays open until this returns, as a real one stays until the operator's OK.
        if (aberta)
            aberta(caixas.back());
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
    // The first line of each box, as the system words it: the run's last box says below it what the
    // run did (VerificaResumo).
    QStringList PrimeirasLinhas() const
    {
        QStringList linhas;
        for (const Caixa& c : caixas)
            linhas << c.texto.section(u'\r', 0, 0);
        return linhas;
    }

    std::vector<Caixa> caixas;
    std::vector<Pedido> pedidos;
    QStringList respostas;
    std::function<void(const Caixa&)> aberta;
};
