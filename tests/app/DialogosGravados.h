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
    std::function<void(const Caixa&)> aberta;
};
