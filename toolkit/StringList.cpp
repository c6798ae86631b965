/*
 * Looks names up by scanning from the top on each call, so of several lines with one name only the
 * first is read or replaced.
 */
#include "StringList.h"

qsizetype TStringList::IndexOfName(const QString& name) const
{
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const qsizetype eq = lines_[i].indexOf(u'=');
        if (eq >= 0 && QStringView(lines_[i]).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TStringList::Values(const QString& name) const
{
    const qsizetype i = IndexOfName(name);
    return i < 0 ? QString() : lines_[i].mid(lines_[i].indexOf(u'=') + 1);
}

void TStringList::SetValues(const QString& name, const QString& value)
{
    // A replaced line takes the caller's spelling of the name.
    const qsizetype i = IndexOfName(name);
    if (i < 0)
        lines_ << name + u'=' + value;
    else
        lines_[i] = name + u'=' + value;
}
