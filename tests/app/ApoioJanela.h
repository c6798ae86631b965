#pragma once
// What the window's tests share: its dialogs recorded instead of shown, and whether another process
// can open a database file.
#include "Componentes.h"
#include "Dialogos.h"

#include <QProcess>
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

// True when another process can open the database file: this one holds no attachment to it (the
// embedded engine locks a file it has open against every other process).
inline bool LivreParaOutroProcesso(const QString& caminho)
{
    QProcess isql;
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), caminho});
    if (!isql.waitForStarted(10000))
        return false;
    isql.write("SELECT 'LIVRE' FROM RDB$DATABASE;\n");
    isql.closeWriteChannel();
    if (!isql.waitForFinished(30000))
        return false;
    const QByteArray saida = isql.readAllStandardOutput() + isql.readAllStandardError();
    if (!saida.contains("LIVRE"))
        qWarning("%s: %s", qPrintable(caminho), saida.constData());
    return isql.exitCode() == 0 && saida.contains("LIVRE");
}
