#pragma once
#include <QString>

// The toolkit's text rules: a blank is any character of code 32 or less, and upper-casing changes
// only the letters a to z (accented letters keep their case).
namespace texto {

inline bool EhBranco(QChar c)
{
    return c.unicode() <= 32;
}

// Without blanks at either end.
inline QString Aparado(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && EhBranco(text[begin]))
        ++begin;
    while (end > begin && EhBranco(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

inline QString MaiusculasAaZ(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    return result;
}

} // namespace texto
