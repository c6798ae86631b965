#pragma once
#include <QString>
#include <QStringList>

// A list of text lines, some of them Name=Value settings.
class TStringList {
public:
    void Add(const QString& line) { lines_ << line; }
    const QStringList& Lines() const { return lines_; }

    // The text after the first "=" of the first line that has one and whose text before it equals
    // Name (letter case ignored); empty when no line matches. A line without "=" never matches.
    QString Values(const QString& name) const;
    // Replaces the value of that line, or appends "Name=Value" when there is none.
    void SetValues(const QString& name, const QString& value);

private:
    qsizetype IndexOfName(const QString& name) const;
    QStringList lines_;
};
