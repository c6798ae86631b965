// Text and value normalisers of the toolkit. None of them touches the object's fields or a connection.
// Texts are UTF-16 code units; "blank" means any code of 32 or less, and upper-casing touches a to z only,
// so accented letters keep their case (the accent table below relies on that).
#include "classConversao.h"

#include "Texto.h"

#include "Errors.h"

#include <QDate>
#include <QFile>
#include <QLocale>

#include <cmath>

namespace {

using texto::Aparado;
using texto::EhBranco;
using texto::MaiusculasAaZ;

QString DigitsOf(const QString& text)
{
    QString digits;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9')
            digits += c;
    return digits;
}

// Exchanges every `from` for `to`, trimming the text when anything was exchanged. The whole text is
// kept: numbers with long fractional parts or free text after the separator must not lose characters.
QString ExchangeSeparator(const QString& value, QChar from, QChar to, const QString& whenEmpty)
{
    QString text = value.isEmpty() ? whenEmpty : value;
    if (!text.contains(from))
        return text;
    text.replace(from, to);
    return Aparado(text);
}

// The character that separates day, month and year in the short date format of the current locale.
QChar DateSeparator(const QLocale& locale)
{
    for (QChar c : locale.dateFormat(QLocale::ShortFormat))
        if (!c.isLetter() && c != u'\'' && !EhBranco(c))
            return c;
    return u'/';
}

// Serial day numbers count from 30 December 1899; the fraction is the time of day and does not move
// the date, also for negative serials. The accepted range is 1 January 100 to 31 December 9999.
constexpr double kFirstSerial = -657434.0;
constexpr double kPastLastSerial = 2958466.0;

} // namespace

QString TConversao::FRetiraTraco(const QString& Valor)
{
    QString result = Valor;
    return result.remove(u'-');
}

QString TConversao::FSoNumero(const QString& MNumero)
{
    return DigitsOf(MNumero);
}

QString TConversao::TiraMascara(const QString& Valor)
{
    const QString upper = MaiusculasAaZ(Valor);
    if (Aparado(upper) == u"ISENTO")
        return upper;
    if (upper.contains(u"ISEN"))
        return QString();
    return DigitsOf(upper);
}

QString TConversao::FRetiraAcento(const QString& Valor)
{
    QString result = MaiusculasAaZ(Valor);
    for (QChar& c : result) {
        const char16_t u = c.unicode();
        if ((u >= 0x00C0 && u <= 0x00C4) || (u >= 0x00E0 && u <= 0x00E4))
            c = u'A';
        else if (u >= 0x00C8 && u <= 0x00CA)
            c = u'E';
        else if (u >= 0x00CC && u <= 0x00CE)
            c = u'I';
        else if (u >= 0x00D2 && u <= 0x00D6)
            c = u'O';
        else if (u == 0x00D9 || u == 0x00DA || u == 0x00DC)
            c = u'U';
        else if (u == 0x00C7 || u == 0x00E7)
            c = u'C';
        else if (u == u':' || u == u';')
            c = u'.';
    }
    return result;
}

QString TConversao::RemoveDuploEspaco(const QString& S)
{
    // One pass over the text: a run of two or more spaces keeps its first space, and the blanks that
    // follow the run (spaces and control characters alike) go with it. The text is trimmed, so the
    // rest after a run is never empty.
    const QString text = Aparado(S);
    QString result;
    result.reserve(text.size());
    qsizetype from = 0;
    for (;;) {
        const qsizetype run = text.indexOf(QStringLiteral("  "), from);
        if (run < 0)
            break;
        result += QStringView(text).mid(from, run + 1 - from);
        from = run;
        while (from < text.size() && EhBranco(text[from]))
            ++from;
    }
    result += QStringView(text).mid(from);
    return result;
}

QString TConversao::StrZero(const QString& Valor, int Qtd)
{
    if (Valor.size() >= Qtd)
        return Valor;
    return QString(Qtd - Valor.size(), u'0') + Valor;
}

QString TConversao::FVirgulaPonto(const QString& Valor)
{
    return ExchangeSeparator(Valor, u',', u'.', QStringLiteral("0,00"));
}

QString TConversao::FPontoVirgula(const QString& Valor)
{
    return ExchangeSeparator(Valor, u'.', u',', QStringLiteral("0.00"));
}

QString TConversao::FRetornaFJ(const QString& sCNPJ_CPF)
{
    // Counts characters, not digits: a masked CPF is 14 characters long and is taken for a company.
    return sCNPJ_CPF.size() > 11 ? QStringLiteral("J") : QStringLiteral("F");
}

QString TConversao::FValidaData(QString& Data)
{
    const QLocale locale;
    if (Data.isEmpty() || Data == u"  -   -") {
        // "  -   -" is what an empty date mask field hands over.
        Data = locale.toString(QDate::currentDate(), QLocale::ShortFormat);
    } else if (Data.contains(u'/')) {
        Data.replace(u'/', u'.');
    } else if (Data.contains(u'-')) {
        Data.replace(u'-', u'.');
    } else if (Data.contains(u'.')) {
        // already in the form the database reads as day.month.year
    } else {
        // A date serial, read with the regional decimal separator and without group separators.
        QLocale reader = locale;
        reader.setNumberOptions(reader.numberOptions() | QLocale::RejectGroupSeparator);
        bool ok = false;
        const double serial = reader.toDouble(Data, &ok);
        if (!ok || !(serial >= kFirstSerial && serial < kPastLastSerial)) {
            Data.clear();
        } else {
            const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(std::trunc(serial)));
            const QChar separator = DateSeparator(locale);
            Data = QStringLiteral("%1%2%3%4%5")
                       .arg(date.day(), 2, 10, QChar(u'0'))
                       .arg(separator)
                       .arg(date.month(), 2, 10, QChar(u'0'))
                       .arg(separator)
                       .arg(date.year(), 4, 10, QChar(u'0'));
        }
    }
    return Data;
}

QString TConversao::FRemoveCaracter(const QString& Valor)
{
    // Removing the four characters one after another and trimming after each removal comes to the same
    // text as removing them all and trimming once, since none of them is a blank. Nothing after a
    // removed character is dropped.
    QString result;
    result.reserve(Valor.size());
    bool removed = false;
    for (QChar c : Valor) {
        if (c == u'-' || c == u'.' || c == u'/' || c == u'\'')
            removed = true;
        else
            result += c;
    }
    return removed ? Aparado(result) : Valor;
}

QString TConversao::FValidaTelefone(const QString& Tel)
{
    QString phone = FRemoveCaracter(Aparado(Tel));
    // Every leading zero goes: "0", "00" and a carrier prefix all mean a call outside the local area,
    // and a local number written "0" + eight digits must still receive the area code below.
    qsizetype zeros = 0;
    while (zeros < phone.size() && phone[zeros] == u'0')
        ++zeros;
    phone.remove(0, zeros);
    phone.remove(u' ');
    if (phone.size() == 8)
        phone.prepend(QStringLiteral("31"));
    if (phone.startsWith(u'0'))
        phone.remove(0, 1);
    return phone;
}

void TConversao::PRemoveByteCDX(const QString& NomeArquivo)
{
    // Byte 28 of an xBase table header holds the table flags; 1 alone says "has a structural .CDX index".
    // Any other combination is left alone: clearing it would also drop the memo or container flags.
    constexpr qint64 kFlagsOffset = 28;
    QFile file(NomeArquivo);
    // A file that nobody may write is left alone even when this process could override that (root).
    // (WriteUser is left out: it asks whether this process may write, which is always true for root.)
    constexpr QFileDevice::Permissions kAnyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (file.exists() && !(file.permissions() & kAnyWrite))
        throw EVelmoraError(QStringLiteral("O arquivo \"%1\" é somente leitura.").arg(NomeArquivo));
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        throw EVelmoraError(QStringLiteral("Não foi possível abrir o arquivo \"%1\" para leitura e gravação: %2")
                                .arg(NomeArquivo, file.errorString()));
    char flags = 0;
    if (!file.seek(kFlagsOffset) || file.read(&flags, 1) != 1 || flags != 1)
        return;
    const char cleared = 0;
    if (!file.seek(kFlagsOffset) || file.write(&cleared, 1) != 1 || !file.flush())
        throw EVelmoraError(
            QStringLiteral("Não foi possível gravar no arquivo \"%1\": %2").arg(NomeArquivo, file.errorString()));
}
