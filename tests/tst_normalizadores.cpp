// The toolkit's text and value normalisers and its character remover, under a locale that writes
// decimals with "," (pt_BR) and one that writes them with "." (en_US), and the index-flag byte of a table file.
#include "Errors.h"
#include "IBDatabase.h"
#include "TestSupport.h"
#include "classConversao.h"

#include <QDate>
#include <QFile>
#include <QLocale>
#include <QTest>

namespace {

// The locales behind the repeated rows: decimals are written with a comma in the first and with a
// point in the second. A name added here adds rows to the tables built from this list, and
// initTestCase then skips the whole class if Qt has no data for it.
const char* const kLocales[] = {"pt_BR", "en_US"};

// One row per locale: the texts must not depend on the regional settings.
template <typename... Values>
void rowUnderEachLocale(const char* name, const Values&... values)
{
    for (const char* locale : kLocales) {
        // The tag carries the locale, as in "traco digits [pt_BR]", so that the two rows made from
        // one name can be told apart in the results.
        QTestData& row = QTest::newRow(qPrintable(QStringLiteral("%1 [%2]").arg(QLatin1String(name), QLatin1String(locale))));
        // The locale is streamed first and the values follow in the order given, so a table filled
        // through this helper must declare "locale" as its first column and the others in the
        // order and with the types of the values.
        row << QString::fromLatin1(locale);
        (row << ... << values);
    }
}

// Literals with accents or other non-ASCII characters are decoded as UTF-8, so the source must
// stay saved in that encoding.
QString S(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

// The tests share one toolkit object. Most are table-driven: the _data method fills the rows and
// its partner runs once per row. The text rows also name the toolkit method to call, so one test
// body serves eight methods. The file tests write a table file, let the toolkit change or refuse
// it, and compare the bytes afterwards.
class TestNormalizadores : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void textOperations_data();
    void textOperations();
    void removeDuploEspacoOnLongText();
    void strZero_data();
    void strZero();
    void separators_data();
    void separators();
    void validaData_data();
    void validaData();
    void validaDataToday_data();
    void validaDataToday();
    void removeByteCdx_data();
    void removeByteCdx();
    void removeByteCdxRefuses_data();
    void removeByteCdxRefuses();

private:
    TIBDatabase unconnected;  // the normalisers never touch the connection
    // It receives the address of the member above, so the two must stay in this order: members are
    // built in the order of declaration and destroyed in reverse.
    TConversao conversao{&unconnected};
    // One folder for the whole run, since there is no init() to renew it. The file tests therefore
    // need a different file name in each row.
    TestDir dir;
};

// A failure or skip here stops the whole class, because the rows below would mean nothing without
// the folder and both locales.
void TestNormalizadores::initTestCase()
{
    QVERIFY(dir.IsValid());
    // QLocale falls back to another locale when it has no data for the one asked for. Comparing
    // the names reveals this; otherwise both sets of rows could run under the same settings.
    for (const char* name : kLocales)
        if (QLocale(QString::fromLatin1(name)).name() != QLatin1String(name))
            QSKIP(qPrintable(QStringLiteral("Qt has no locale data for %1").arg(QLatin1String(name))));
    // These two separators are the premise of the tables: if they were equal, the rows would no
    // longer show that the results are independent of the locale.
    QCOMPARE(QLocale(QStringLiteral("pt_BR")).decimalPoint(), QStringLiteral(","));
    QCOMPARE(QLocale(QStringLiteral("en_US")).decimalPoint(), QStringLiteral("."));
}

void TestNormalizadores::textOperations_data()
{
    QTest::addColumn<QString>("locale");
    // Holds the name of the toolkit method, which textOperations compares as text. A name it does
    // not know fails the row instead of passing unnoticed.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    const QString traco = QStringLiteral("FRetiraTraco");
    rowUnderEachLocale("traco digits", traco, S("12-34-5"), S("12345"));
    rowUnderEachLocale("traco keeps blanks", traco, S(" -a- "), S(" a "));
    rowUnderEachLocale("traco only hyphens", traco, S("---"), QString());
    // Just the ASCII hyphen is removed; the longer en dash is another character and is kept.
    rowUnderEachLocale("traco en dash stays", traco, S("a–b"), S("a–b"));

    const QString soNumero = QStringLiteral("FSoNumero");
    rowUnderEachLocale("sonumero phone", soNumero, S("(31) 3333-4444"), S("3133334444"));
    rowUnderEachLocale("sonumero no digits", soNumero, S("abc"), QString());
    // Digits here means ASCII 0 to 9. The Arabic-Indic digits and the full-width 4 are digits to
    // Unicode but are dropped, which leaves "5".
    rowUnderEachLocale("sonumero other digits dropped", soNumero, S("١٢٣ ４5"), S("5"));
    rowUnderEachLocale("sonumero empty", soNumero, QString(), QString());

    const QString mascara = QStringLiteral("TiraMascara");
    // The word "isento", in any mix of case and with blanks around it, comes back in capitals with
    // those blanks kept. Any other text is reduced to its digits, so "isenta" and "ISENTO DE IE"
    // become empty.
    rowUnderEachLocale("mascara isento", mascara, S("isento"), S("ISENTO"));
    rowUnderEachLocale("mascara isento keeps blanks", mascara, S(" Isento\t"), S(" ISENTO\t"));
    rowUnderEachLocale("mascara isenta", mascara, S("isenta"), QString());
    rowUnderEachLocale("mascara isento de ie", mascara, S("ISENTO DE IE"), QString());
    rowUnderEachLocale("mascara digits", mascara, S("123.456-7"), S("1234567"));
    rowUnderEachLocale("mascara empty", mascara, QString(), QString());

    const QString acento = QStringLiteral("FRetiraAcento");
    rowUnderEachLocale("acento acao", acento, S("Ação"), S("ACAO"));
    // Plain letters are turned into capitals, but a lower-case accented vowel outside the table
    // passes as it is: "pé" gives "Pé", with the "é" untouched.
    rowUnderEachLocale("acento lower e stays", acento, S("pé"), S("Pé"));
    // Colon and semicolon are replaced by a point, so the text keeps its length.
    rowUnderEachLocale("acento address", acento, S("Rua: São João; 10"), S("RUA. SAO JOAO. 10"));
    rowUnderEachLocale("acento every A", acento, S("ÀÁÂÃÄàáâãä"), S("AAAAAAAAAA"));
    rowUnderEachLocale("acento E I O U C", acento, S("ÈÉÊÌÍÎÒÓÔÕÖÙÚÜÇç"), S("EEEIIIOOOOOUUUCC"));
    rowUnderEachLocale("acento lower vowels stay", acento, S("èéêìíîòóôõöùúü"), S("èéêìíîòóôõöùúü"));
    rowUnderEachLocale("acento outside the table", acento, S("ËÏÛÑñÅ×Øß"), S("ËÏÛÑñÅ×Øß"));

    const QString espaco = QStringLiteral("RemoveDuploEspaco");
    rowUnderEachLocale("espaco street", espaco, S("  Rua   das  Flores "), S("Rua das Flores"));
    rowUnderEachLocale("espaco blanks only", espaco, S(" \t  \r\n "), QString());
    rowUnderEachLocale("espaco tab stays", espaco, S("A\tB"), S("A\tB"));
    // A single space does not start a run, so the tab after it stays. In the next row two spaces
    // do start one, and the tab and the space that follow go with it: "A  \t B" gives "A B".
    rowUnderEachLocale("espaco single space and tab stay", espaco, S("A \tB"), S("A \tB"));
    rowUnderEachLocale("espaco control after run goes", espaco, S("A  \t B"), S("A B"));
    rowUnderEachLocale("espaco many runs", espaco, S("A    B    C  D"), S("A B C D"));
    rowUnderEachLocale("espaco empty", espaco, QString(), QString());

    const QString fj = QStringLiteral("FRetornaFJ");
    // The answer depends on length alone: eleven characters give "F", twelve give "J", and empty
    // text gives "F". A masked CPF has fourteen characters with its punctuation, so it counts as
    // "J"; callers must remove the mask first.
    rowUnderEachLocale("fj empty", fj, QString(), S("F"));
    rowUnderEachLocale("fj cpf", fj, S("12345678901"), S("F"));
    rowUnderEachLocale("fj twelve", fj, S("123456789012"), S("J"));
    rowUnderEachLocale("fj cnpj", fj, S("12345678000199"), S("J"));
    rowUnderEachLocale("fj masked cpf", fj, S("123.456.789-01"), S("J"));

    const QString remove = QStringLiteral("FRemoveCaracter");
    rowUnderEachLocale("remove date", remove, S("14/03/2015"), S("14032015"));
    rowUnderEachLocale("remove cpf", remove, S("123.456.789-01"), S("12345678901"));
    // Trimming happens after something was removed, and not otherwise: " 12-3 " gives "123", while
    // " 123 " in the next row keeps both blanks.
    rowUnderEachLocale("remove trims after removal", remove, S(" 12-3 "), S("123"));
    rowUnderEachLocale("remove nothing keeps blanks", remove, S(" 123 "), S(" 123 "));
    rowUnderEachLocale("remove apostrophe only", remove, S("'"), QString());
    rowUnderEachLocale("remove inner spaces stay", remove, S("a - b"), S("a  b"));
    rowUnderEachLocale("remove exposes control chars", remove, S("\t-x.\n"), S("x"));
    // Nine letters, a hyphen and 140 letters make 150 characters; the 149 that remain must all
    // come back, with no cut at some fixed length.
    const QString longText = QString(9, u'a') + u'-' + QString(140, u'b');
    rowUnderEachLocale("remove keeps all after a removal", remove, longText, QString(9, u'a') + QString(140, u'b'));
    const QString manyRemovals = QStringLiteral("1.").repeated(200) + QStringLiteral("fim");
    rowUnderEachLocale("remove many removals", remove, manyRemovals, QString(200, u'1') + QStringLiteral("fim"));

    // Every leading zero goes before the length test, so "0" + eight digits still receives the area code.
    const QString telefone = QStringLiteral("FValidaTelefone");
    rowUnderEachLocale("tel local", telefone, S("3333-4444"), S("3133334444"));
    rowUnderEachLocale("tel with zero and area", telefone, S("031 3333-4444"), S("3133334444"));
    // Brackets are not removed and count towards the length. What is left has twelve characters,
    // so no area code is put in front.
    rowUnderEachLocale("tel brackets stay", telefone, S("(31) 3333-4444"), S("(31)33334444"));
    rowUnderEachLocale("tel zero", telefone, S("0"), QString());
    rowUnderEachLocale("tel eight digits", telefone, S("33334444"), S("3133334444"));
    rowUnderEachLocale("tel spaces inside", telefone, S(" 3333 4444 "), S("3133334444"));
    rowUnderEachLocale("tel zero and local", telefone, S("0 3333-4444"), S("3133334444"));
    rowUnderEachLocale("tel double zero", telefone, S("00 31 3333.4444"), S("3133334444"));
    // The second zero comes after a space, yet it goes too, so the spaces must be gone before the
    // leading zeros are stripped.
    rowUnderEachLocale("tel zero after a space", telefone, S("0 031 3333-4444"), S("3133334444"));
    rowUnderEachLocale("tel mobile", telefone, S("031 9 8888-7777"), S("31988887777"));
    rowUnderEachLocale("tel blank", telefone, S("   "), QString());
    // The area code is added at exactly eight characters; seven are returned without it.
    rowUnderEachLocale("tel seven digits", telefone, S("333-4444"), S("3334444"));
}

// Runs the method named in the row under the row's locale, then checks the result and that the
// argument was left alone.
void TestNormalizadores::textOperations()
{
    QFETCH(QString, locale);
    QFETCH(QString, operation);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const LocaleScope scope(locale);
    const QString before = input;
    QString result;
    if (operation == u"FRetiraTraco")
        result = conversao.FRetiraTraco(input);
    else if (operation == u"FSoNumero")
        result = conversao.FSoNumero(input);
    else if (operation == u"TiraMascara")
        result = conversao.TiraMascara(input);
    else if (operation == u"FRetiraAcento")
        result = conversao.FRetiraAcento(input);
    else if (operation == u"RemoveDuploEspaco")
        result = conversao.RemoveDuploEspaco(input);
    else if (operation == u"FRetornaFJ")
        result = conversao.FRetornaFJ(input);
    else if (operation == u"FRemoveCaracter")
        result = conversao.FRemoveCaracter(input);
    else if (operation == u"FValidaTelefone")
        result = conversao.FValidaTelefone(input);
    else
        QFAIL(qPrintable(QStringLiteral("unknown operation ") + operation));
    QCOMPARE(result, expected);
    // Catches a method that would change the caller's text through a reference.
    QCOMPARE(input, before);
    // This method swaps characters one for one, so the length may never change. Text of a fixed
    // width depends on that.
    if (operation == u"FRetiraAcento")
        QCOMPARE(result.size(), input.size());
}

void TestNormalizadores::removeDuploEspacoOnLongText()
{
    // Half a million runs of spaces, each followed by a tab that goes with it: a level of recursion per
    // run would exhaust the stack long before the end.
    constexpr int runs = 500000;
    // Each run is an "x", three spaces and a tab, so the input has 2,500,001 characters. The
    // expected text keeps two per run, 1,000,001 in all.
    const QString input = QStringLiteral("x   \t").repeated(runs) + u'x';
    const QString expected = QStringLiteral("x ").repeated(runs) + u'x';
    QCOMPARE(conversao.RemoveDuploEspaco(input), expected);
}

// The text is filled with zeros on the left up to the width and is never cut. A width of zero or
// less changes nothing, and empty text becomes all zeros, such as "00" for width 2. Letters are
// padded just like digits.
void TestNormalizadores::strZero_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pads") << "7" << 3 << "007";
    QTest::newRow("exact width") << "12" << 2 << "12";
    QTest::newRow("longer kept") << "12345" << 3 << "12345";
    QTest::newRow("never shortens") << "123456" << 4 << "123456";
    QTest::newRow("empty") << "" << 2 << "00";
    QTest::newRow("width zero") << "5" << 0 << "5";
    QTest::newRow("negative width") << "5" << -2 << "5";
    QTest::newRow("any text") << "ab" << 5 << "000ab";
}

void TestNormalizadores::strZero()
{
    QFETCH(QString, value);
    QFETCH(int, width);
    QFETCH(QString, expected);
    QCOMPARE(conversao.StrZero(value, width), expected);
}

// Two mirrored methods share this table: toPoint picks FVirgulaPonto when true and FPontoVirgula
// when false.
void TestNormalizadores::separators_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("toPoint");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Empty text becomes a zero amount with two decimals, written with the target separator.
    rowUnderEachLocale("comma empty", true, QString(), S("0.00"));
    rowUnderEachLocale("comma decimal", true, S("12,5"), S("12.5"));
    // The points already there are not taken as group separators. "1.234,56" becomes "1.234.56",
    // which is no longer a number, so group separators must be removed beforehand.
    rowUnderEachLocale("comma points stay", true, S("1.234,56"), S("1.234.56"));
    // With no comma to replace, the text comes back with its blanks; the "comma trims" row shows
    // that a replacement also trims both ends.
    rowUnderEachLocale("comma none keeps blanks", true, S(" 7 "), S(" 7 "));
    rowUnderEachLocale("comma several", true, S("1,2,3"), S("1.2.3"));
    rowUnderEachLocale("comma trims", true, S(" \t1,5\r\n"), S("1.5"));
    // Sixty digits after the separator must all survive, so the rest of the text may not be copied
    // with a fixed limit.
    rowUnderEachLocale("comma keeps 60 after", true, S("1,") + QString(60, u'9'), S("1.") + QString(60, u'9'));
    rowUnderEachLocale("point empty", false, QString(), S("0,00"));
    rowUnderEachLocale("point decimal", false, S("12.5"), S("12,5"));
    rowUnderEachLocale("point commas stay", false, S("1,234.56"), S("1,234,56"));
    rowUnderEachLocale("point none keeps blanks", false, S(" 7 "), S(" 7 "));
    rowUnderEachLocale("point keeps 60 after", false, S("0.") + QString(59, u'1') + u'2', S("0,") + QString(59, u'1') + u'2');
}

void TestNormalizadores::separators()
{
    QFETCH(QString, locale);
    QFETCH(bool, toPoint);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const LocaleScope scope(locale);
    QCOMPARE(toPoint ? conversao.FVirgulaPonto(input) : conversao.FPontoVirgula(input), expected);
}

// The input takes one of two paths. Text with a slash, hyphen or point is treated as a written
// date, and its separators become points without any check. Other text is read as a serial day
// number, and the result is empty when it is not a number or lies beyond the last day.
void TestNormalizadores::validaData_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    for (const char* locale : kLocales) {
        const QString l = QString::fromLatin1(locale);
        auto row = [&](const char* name, const char* input, const char* expected) {
            QTest::newRow(qPrintable(QStringLiteral("%1 [%2]").arg(QLatin1String(name), l))) << l << S(input) << S(expected);
        };
        row("slashes", "14/03/2015", "14.03.2015");
        row("hyphens", "14-03-2015", "14.03.2015");
        row("points unchanged", "14.03.2015", "14.03.2015");
        row("not checked", "99/99", "99.99");
        row("minus is a hyphen", "-5", ".5");
        // One blank fewer than the empty mask in validaDataToday_data, so it is not taken as "no
        // date" and just has its hyphens replaced.
        row("mask variant", " - -", " . .");
        // Serials count days from 30/12/1899, which is day 0: day 2 is 01/01/1900, so day 12 is
        // 11/01/1900. Day and month keep this order under en_US too.
        row("serial", "42077", "14/03/2015");
        row("serial twelve", "12", "11/01/1900");
        row("serial zero", "0", "30/12/1899");
        // 2958465 is the last day of the year 9999; one day more gives empty text.
        row("last day", "2958465", "31/12/9999");
        row("past last day", "2958466", "");
        row("far beyond", "3000000", "");
        row("not a number", "abc", "");
        // Qt reads "inf" and "nan" as valid doubles, so they pass the conversion to a number and
        // need a rejection of their own.
        row("infinity", "inf", "");
        row("nan", "nan", "");
    }
    // The serial is read with the regional decimal separator, never with a group separator.
    QTest::newRow("comma fraction [pt_BR]") << "pt_BR" << "42077,75" << "14/03/2015";
    QTest::newRow("comma fraction [en_US]") << "en_US" << "42077,75" << "";
    QTest::newRow("group separator [en_US]") << "en_US" << "42,077" << "";
    // The point makes this a written date, so it returns unchanged although en_US could read it as
    // a number.
    QTest::newRow("point fraction [en_US]") << "en_US" << "42077.75" << "42077.75";
    // The separator in the result follows the locale even though the order of day, month and year
    // is fixed.
    QTest::newRow("date separator [de_DE]") << "de_DE" << "42077,5" << "14.03.2015";
}

void TestNormalizadores::validaData()
{
    QFETCH(QString, locale);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const LocaleScope scope(locale);
    // FValidaData takes its argument by reference and writes the result back into it, so it gets a
    // copy, and both the return value and the copy are compared.
    QString data = input;
    QCOMPARE(conversao.FValidaData(data), expected);
    QCOMPARE(data, expected);
}

// Empty text and the empty mask stand for today, written in the short format of the locale: en_US
// gives month first and a two-digit year, unlike the fixed order used for serials.
void TestNormalizadores::validaDataToday_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("format");
    QTest::newRow("empty [pt_BR]") << "pt_BR" << "" << "dd/MM/yyyy";
    QTest::newRow("mask [pt_BR]") << "pt_BR" << "  -   -" << "dd/MM/yyyy";
    QTest::newRow("empty [en_US]") << "en_US" << "" << "M/d/yy";
    QTest::newRow("mask [en_US]") << "en_US" << "  -   -" << "M/d/yy";
}

void TestNormalizadores::validaDataToday()
{
    QFETCH(QString, locale);
    QFETCH(QString, input);
    QFETCH(QString, format);
    const LocaleScope scope(locale);
    QString data = input;
    // The day is read on both sides of the call and either is accepted, so a run across midnight
    // does not fail.
    const QDate before = QDate::currentDate();
    const QString result = conversao.FValidaData(data);
    const QDate after = QDate::currentDate();
    QVERIFY2(result == before.toString(format) || result == after.toString(format), qPrintable(result));
    QCOMPARE(data, result);
}

// The flag byte is at offset 28, so 29 bytes is the shortest file that has one; -1 means there is
// none to set or expect. It is cleared when its value is exactly 1. With another bit set, as in 3
// or 0x81, it stays whole.
void TestNormalizadores::removeByteCdx_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("expectedFlags");
    QTest::newRow("index flag cleared") << 600 << 1 << 0;
    QTest::newRow("index and memo kept") << 600 << 3 << 3;
    QTest::newRow("memo only kept") << 600 << 2 << 2;
    QTest::newRow("no flags") << 600 << 0 << 0;
    QTest::newRow("high bit kept") << 600 << 0x81 << 0x81;
    QTest::newRow("shortest file with the byte") << 29 << 1 << 0;
    QTest::newRow("file too short") << 28 << -1 << -1;
    QTest::newRow("empty file") << 0 << -1 << -1;
}

void TestNormalizadores::removeByteCdx()
{
    QFETCH(int, size);
    QFETCH(int, flags);
    QFETCH(int, expectedFlags);
    QByteArray content(size, '\0');
    // Neighbouring bytes differ (11, 48, 85 and so on), so a shifted or overwritten part of the
    // file shows up in the final comparison.
    for (int i = 0; i < size; ++i)
        content[i] = char(i * 37 + 11);
    // The guard also keeps the index inside the array: the rows with 28 and 0 bytes have no offset
    // 28.
    if (flags >= 0)
        content[28] = char(flags);
    QByteArray expected = content;
    if (expectedFlags >= 0)
        expected[28] = char(expectedFlags);
    // The row's tag, without its spaces, makes the file name unique in the shared folder.
    const QString path = dir.Path(QStringLiteral("TABELA%1.DBF").arg(QTest::currentDataTag()).remove(u' '));
    {
        // The inner block closes the file, and so flushes it, before the toolkit opens it by path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), qint64(size));
    }
    conversao.PRemoveByteCDX(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Comparing the whole content also proves that the size is the same and that no other byte was
    // touched.
    QCOMPARE(f.readAll(), expected);
}

void TestNormalizadores::removeByteCdxRefuses_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing" << "Não foi possível abrir o arquivo";
    QTest::newRow("directory") << "directory" << "Não foi possível abrir o arquivo";
    QTest::newRow("read-only") << "read-only" << "é somente leitura";
}

void TestNormalizadores::removeByteCdxRefuses()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QString path = dir.Path(kind + QStringLiteral(".DBF"));
    QByteArray content(64, 'x');
    // The one value that would be cleared, so an unchanged file proves the refusal and not that
    // there was nothing to do.
    content[28] = 1;
    if (kind == u"directory") {
        path = dir.Path(QString());
    } else if (kind == u"read-only") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    try {
        conversao.PRemoveByteCDX(path);
        QFAIL("no error raised");
    } catch (const EVelmoraError& e) {
        // The message must give both the cause and the path.
        QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
        QVERIFY2(e.Message().contains(path), qPrintable(e.Message()));
    }
    if (kind == u"missing") {
        // Opening for writing could create the file; a refused call must leave nothing behind.
        QVERIFY(!QFile::exists(path));
    } else if (kind == u"read-only") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
}

QTEST_GUILESS_MAIN(TestNormalizadores)
#include "tst_normalizadores.moc"
