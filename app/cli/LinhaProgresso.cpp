#include "LinhaProgresso.h"

namespace {

const QString kSeparador = QStringLiteral(" | ");

QString Junta(const std::vector<QStringList>& palavras, const QString& taxa)
{
    QStringList partes;
    for (const QStringList& p : palavras)
        if (!p.isEmpty())
            partes << p.join(u' ');
    if (!taxa.isEmpty())
        partes << taxa;
    return partes.join(kSeparador);
}

} // namespace

QString TLinhaProgresso::Monta(const QStringList& partes, const QString& taxa, int largura)
{
    std::vector<QStringList> palavras;
    for (const QString& parte : partes)
        palavras.push_back(parte.split(u' ', Qt::SkipEmptyParts));
    QString linha = Junta(palavras, taxa);
    const int maximo = largura - kFolga;
    if (largura <= 0)
        return linha;
    // The longest part gives up its last word first, so that every branch keeps as much as it can.
    while (linha.size() > maximo) {
        QStringList* maior = nullptr;
        qsizetype tamanho = 0;
        for (QStringList& p : palavras) {
            const qsizetype t = p.join(u' ').size();
            if (p.size() > 2 && t > tamanho) {
                maior = &p;
                tamanho = t;
            }
        }
        if (!maior)
            break;
        maior->removeLast();
        linha = Junta(palavras, taxa);
    }
    // Still too wide (a very narrow terminal): the last branches go whole, then the rate alone.
    while (linha.size() > maximo && !palavras.empty()) {
        palavras.pop_back();
        linha = Junta(palavras, taxa);
    }
    return linha.size() > maximo ? QString() : linha;
}
