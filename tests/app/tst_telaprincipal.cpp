// The main window on the offscreen platform: its layout against the form's table of controls, its
// pictures, gauge and labels, the file pickers, and separation runs through the real driver on real
// Firebird files, with the message boxes recorded instead of shown.
#include "Aparencia.h"
#include "ArquivosDemo.h"
#include "DatabaseName.h"
#include "Componentes.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "SqlScripts.h"
#include "StringList.h"
#include "DiarioTriggers.h"
#include "ExecucaoJanela.h"
#include "RelatorioSeparacao.h"
#include "SinaisJanela.h"
#include "TelaPrincipal.h"
#include "TriggersBanco.h"
#include "Apoio.h"
#include "Login.h"
#include "Fixtures.h"
#include "LoopbackServer.h"
#include "TestSupport.h"
#include "Unprivileged.h"
#include "ApoioJanela.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <csignal>
#include <cstdio>

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

Q_DECLARE_METATYPE(TMsgDlgType)

namespace {

const QString kSucesso = QStringLiteral("Conversão concluída com sucesso!");
const QString kErroConversao = QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ");
const QString kErroConexao = QStringLiteral("Não foi possível se conectar ao banco de destino. \rMotivo: ");
const QStringList kFiliais{QStringLiteral("00"), QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03")};

QString TextoDe(QWidget* w)
{
    if (auto* r = dynamic_cast<TRotulo*>(w))
        return r->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    return QString();
}

// Share of the pixels of an image that have this colour, each channel within the tolerance.
double Parte(const QImage& imagem, QColor cor, int tolerancia = 0)
{
    const QImage rgb = imagem.convertToFormat(QImage::Format_RGB32);
    qint64 iguais = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            iguais += qAbs(qRed(p) - cor.red()) <= tolerancia && qAbs(qGreen(p) - cor.green()) <= tolerancia
                      && qAbs(qBlue(p) - cor.blue()) <= tolerancia;
        }
    return double(iguais) / (rgb.width() * rgb.height());
}

QString PastaCapturas()
{
    return QStringLiteral(VELMORA_SCREENSHOT_DIR);
}

// While it lives, the calling thread (where the window opens its databases) checks file permissions
// as any user would: root's overriding of them is switched off, and back on at the end. A user who
// is not root has nothing to switch off. Works() is false where the system refuses the change.
class SemSuperarPermissoes {
public:
    SemSuperarPermissoes()
    {
        if (::syscall(SYS_capget, &cabecalho_, antes_) != 0)
            return;
        __user_cap_data_struct reduzidas[2] = {antes_[0], antes_[1]};
        reduzidas[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        funciona_ = ::syscall(SYS_capset, &cabecalho_, reduzidas) == 0;
    }
    ~SemSuperarPermissoes()
    {
        if (funciona_)
            ::syscall(SYS_capset, &cabecalho_, antes_);
    }
    SemSuperarPermissoes(const SemSuperarPermissoes&) = delete;
    SemSuperarPermissoes& operator=(const SemSuperarPermissoes&) = delete;
    bool Works() const { return funciona_; }

private:
    __user_cap_header_struct cabecalho_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct antes_[2] = {};
    bool funciona_ = false;
};

} // namespace

class TestTelaPrincipal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void janela();
    void controles_data();
    void controles();
    void fonteTahoma();
    void textosCabemNosRotulos();
    void ordemTab();
    void cabecalho();
    void glifos();
    void barra_data();
    void barra();
    void desenhoDaBarra();
    void rotulosDoTamanhoDoTexto();
    void estiloPorNome();
    void capturaAoAbrir();

    void escolhaDaOrigem();
    void origemQueNaoEBanco();
    void origemEscolhidaComoFilial_data();
    void origemEscolhidaComoFilial();
    void inicioReativaTriggersEAvisaSenha();
    void inicioDevolveFilialRetida();
    void seletorComStringConexao_data();
    void seletorComStringConexao();
    void dialogosEmPortugues();
    void escolhaDasFiliais_data();
    void escolhaDasFiliais();
    void pastaDosSeletores_data();
    void pastaDosSeletores();
    void listaDeParametros_data();
    void listaDeParametros();
    void caminhosVazios_data();
    void caminhosVazios();
    void todasAsFiliaisOk();
    void resumoDaUltimaSeparacao_data();
    void resumoDaUltimaSeparacao();
    void filialFalhaNaCopia_data();
    void filialFalhaNaCopia();
    void arquivoQueNaoEBanco();
    void semOrigem();
    void mensagensComACausa_data();
    void mensagensComACausa();
    void duranteASeparacao();
    void entreFiliais();
    void fecharDuranteASeparacao();
    void logQueNaoGrava_data();
    void logQueNaoGrava();
    void arquivosDemo();
    void arquivosDemoPrivados_data();
    void arquivosDemoPrivados();
    void sair();

    void caixaAbertaNaoParaASeparacao_data();
    void caixaAbertaNaoParaASeparacao();
    void segundaSeparacaoLeOsDadosNovos();
    void mesmasFiliaisQueACli();
    void sinalDuranteASeparacao_data();
    void sinalDuranteASeparacao();
    void fecharDuranteASeparacaoEncerraOProcesso();

private:
    // A fresh source with rows for every branch, four fresh branch files, and the window.
    void PreparaArquivos();
    void EscolheTudo();
    void Separa();
    void VerificaRestaurada();
    // A box of what the last run did, against the run log's last line and the branch files.
    void VerificaResumo(const DialogosGravados::Caixa& caixa, const QString& primeira, const QStringList& filiais);
    void RecriaJanela();
    // The window in a process of its own (this program, see JanelaFilha), started on the prepared files.
    void IniciaJanelaFilha(QProcess& filha, const QStringList& ambiente);
    QWidget* Controle(const QString& nome) const;
    template <typename T>
    T* Controle(const QString& nome) const { return dynamic_cast<T*>(Controle(nome)); }

    bool tahoma_ = false;
    bool traducoes_ = false;
    std::unique_ptr<TestDir> dir_;
    QString modeloOrigem_, modeloFilial_;
    QString origem_;
    QStringList filiais_;
    DialogosGravados dialogos_;
    std::unique_ptr<TFPrincipal> janela_;
    TestDir modelos_;
};

void TestTelaPrincipal::initTestCase()
{
    QVERIFY(modelos_.IsValid());
    // The window appends each run's report to the log in the user's data folder: keep it in the test's.
    qputenv("XDG_DATA_HOME", modelos_.Path(QStringLiteral("dados")).toLocal8Bit());
    tahoma_ = aparencia::CarregaFonteTahoma();
    traducoes_ = InstalaTraducoesQt(*qApp);
    QVERIFY(aparencia::AplicaEstilo(*qApp, aparencia::kEstiloPrincipal));
    QVERIFY(QDir().mkpath(PastaCapturas()));

    // Made once and copied for each test: creating a database file is the slow part.
    modeloOrigem_ = modelos_.Path(QStringLiteral("ORIGEM.FB"));
    modeloFilial_ = modelos_.Path(QStringLiteral("FILIAL.FB"));
    sqlscripts::CreateSourceDatabase(modeloOrigem_);
    sqlscripts::CreateBranchDatabase(modeloFilial_);
    TestConnection s(modeloOrigem_);
    for (const QString& f : kFiliais) {
        s.Exec(QStringLiteral("INSERT INTO FILIAIS (CODEMPRESA, RAZAOSOCIAL, CIDADE, ESTADO) VALUES (:C, :R, :CI, 'MG')"),
               {f, QStringLiteral("Loja ") + f, QStringLiteral("Cidade ") + f});
        s.Exec(QStringLiteral("INSERT INTO DOCUPAG (CODEMPRESA, DOCUMENTO, VALOR, SITUACAO) VALUES (:C, :D, 10.5, 1)"),
               {f, QStringLiteral("P") + f});
    }
    for (int i = 1; i <= 40; ++i)
        s.Exec(QStringLiteral("INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL) VALUES (:C, '00', :R)"),
               {QString::number(i), QStringLiteral("Fornecedor %1").arg(i)});
    s.Commit();
}

void TestTelaPrincipal::init()
{
    dialogos_ = {};
    RecriaJanela();
}

// A new window, which reads the login afresh.
void TestTelaPrincipal::RecriaJanela()
{
    janela_.reset();
    janela_ = std::make_unique<TFPrincipal>(&dialogos_);
    janela_->SetIntervaloMensagens(0);
    janela_->show();
    QVERIFY(QTest::qWaitForWindowExposed(janela_.get()));
}

void TestTelaPrincipal::cleanup()
{
    janela_.reset();
    dir_.reset();
    qunsetenv("VELMORA_ESPERA_BLOQUEIO");
}

QWidget* TestTelaPrincipal::Controle(const QString& nome) const
{
    return janela_->findChild<QWidget*>(nome);
}

void TestTelaPrincipal::PreparaArquivos()
{
    dir_ = std::make_unique<TestDir>();
    QVERIFY(dir_->IsValid());
    origem_ = dir_->Path(QStringLiteral("TAVRELO.FB"));
    QVERIFY(QFile::copy(modeloOrigem_, origem_));
    filiais_.clear();
    for (const QString& f : kFiliais) {
        filiais_ << dir_->Path(QStringLiteral("FILIAL%1.FB").arg(f));
        QVERIFY(QFile::copy(modeloFilial_, filiais_.last()));
    }
}

// Picks the source and the four branch files through the window's pickers.
void TestTelaPrincipal::EscolheTudo()
{
    dialogos_.respostas = QStringList{origem_} + filiais_;
    for (const char* botao : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial01", "btnAbrirFilial02", "btnAbrirFilial03"})
        QTest::mouseClick(Controle<QPushButton>(QString::fromLatin1(botao)), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);  // the picks' checks, on threads of their own
    QVERIFY(dialogos_.respostas.isEmpty());
    QVERIFY(dialogos_.caixas.empty());
}

// "Separar", then the window's loop until the run (on its own thread) has ended.
void TestTelaPrincipal::Separa()
{
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnConverter")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Separando(), 300000);
}

// What every run leaves behind, however it ended.
void TestTelaPrincipal::VerificaRestaurada()
{
    QVERIFY(!janela_->Separando());
    for (const char* nome : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial01", "btnAbrirFilial02", "btnAbrirFilial03",
                             "btnConverter", "btnSair", "gbxTabelasConverter", "chkClientes", "chkContasReceber"})
        QVERIFY2(Controle(QString::fromLatin1(nome))->isEnabled(), nome);
    QCOMPARE(Controle<TRotulo>(QStringLiteral("lblFilial"))->text(), QString());
    QCOMPARE(Controle<TBarraProgresso>(QStringLiteral("Barra"))->Progress(), 0);
}

void TestTelaPrincipal::VerificaResumo(const DialogosGravados::Caixa& caixa, const QString& primeira, const QStringList& filiais)
{
    QFile log(TRelatorioSeparacao::CaminhoLogPadrao());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QJsonObject ultima = QJsonDocument::fromJson(log.readAll().trimmed().split('\n').last()).object();
    QCOMPARE(ultima.value(QStringLiteral("programa")).toString(), QStringLiteral("velmora"));
    const QJsonArray filiaisLog = ultima.value(QStringLiteral("filiais")).toArray();
    QCOMPARE(filiaisLog.size(), 4);

    const QStringList linhas = caixa.texto.split(u'\r');
    QCOMPARE(linhas.size(), 1 + 1 + 4 + 1);
    QCOMPARE(linhas[0], primeira);
    const double segundos = ultima.value(QStringLiteral("totais")).toObject().value(QStringLiteral("segundos")).toDouble();
    QCOMPARE(linhas[1], QStringLiteral("Duração: ") + TextoDuracao(segundos));
    QVERIFY2(QRegularExpression(QStringLiteral("^Duração: (\\d+,\\d s|\\d+ min \\d\\d s)$")).match(linhas[1]).hasMatch(), qPrintable(linhas[1]));
    const QLocale ptBr(QLocale::Portuguese, QLocale::Brazil);
    for (int i = 0; i < 4; ++i) {
        const QJsonObject filial = filiaisLog[i].toObject();
        QCOMPARE(filial.value(QStringLiteral("filial")).toString(), kFiliais[i]);
        const QString linha = linhas[2 + i];
        const QString prefixo = QStringLiteral("Filial %1: ").arg(kFiliais[i]);
        QVERIFY2(linha.startsWith(prefixo), qPrintable(linha));
        if (filial.value(QStringLiteral("status")).toString() == u"sucesso") {
            qint64 naFilial = 0;
            TestConnection b(filiais[i]);
            const QJsonArray tabelas = filial.value(QStringLiteral("tabelas")).toArray();
            QVERIFY(!tabelas.isEmpty());
            for (const QJsonValue& t : tabelas)
                naFilial += b.Value(QStringLiteral("SELECT COUNT(*) FROM ") + t.toObject().value(QStringLiteral("tabela")).toString()).toLongLong();
            QVERIFY(naFilial > 1);
            QCOMPARE(filial.value(QStringLiteral("linhasGravadas")).toInteger(), naFilial);
            const QRegularExpression esperada(QStringLiteral("^") + QRegularExpression::escape(prefixo + ptBr.toString(naFilial))
                                              + QStringLiteral(" registros gravados em \\d+,\\d s$"));
            QVERIFY2(esperada.match(linha).hasMatch(), qPrintable(linha + QStringLiteral(" ? ") + esperada.pattern()));
        } else {
            // the error as the box of the branch (or of the source) began it; the log has the whole text
            const QString inicio = prefixo + QStringLiteral("falhou, nada gravado: ");
            QVERIFY2(linha.startsWith(inicio), qPrintable(linha));
            QString erro = linha.mid(inicio.size());
            const bool cortado = erro.endsWith(QChar(0x2026));  // a first line too long for a box
            if (cortado)
                erro.chop(1);
            QVERIFY(!erro.isEmpty());
            QVERIFY2(filial.value(QStringLiteral("erro")).toString().startsWith(erro), qPrintable(erro));
            static const QRegularExpression quebra(QStringLiteral("[\\r\\n]"));
            bool vista = false;
            for (const DialogosGravados::Caixa& c : dialogos_.caixas) {
                if (&c == &caixa)
                    continue;
                QString primeiraDaCaixa = c.texto.section(quebra, 0, 0).trimmed();
                if (primeiraDaCaixa.startsWith(prefixo))
                    primeiraDaCaixa = primeiraDaCaixa.mid(prefixo.size());
                vista |= cortado ? primeiraDaCaixa.startsWith(erro) : primeiraDaCaixa == erro;
            }
            QVERIFY2(vista, qPrintable(erro));
        }
    }
    QCOMPARE(linhas.last(), QStringLiteral("Registro da separação: ") + TRelatorioSeparacao::CaminhoLogPadrao());
}

void TestTelaPrincipal::janela()
{
    QCOMPARE(janela_->windowTitle(), QStringLiteral("Velmora"));
    QCOMPARE(janela_->size(), QSize(636, 483));
    QCOMPARE(janela_->minimumSize(), QSize(636, 483));
    QCOMPARE(janela_->maximumSize(), QSize(636, 483));
    const Qt::WindowFlags flags = janela_->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    const QRect area = janela_->screen()->availableGeometry();
    QVERIFY2(qAbs(janela_->geometry().center().x() - area.center().x()) <= 1, "not centred across");
    QVERIFY2(qAbs(janela_->geometry().center().y() - area.center().y()) <= 1, "not centred down");
    QCOMPARE(janela_->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(janela_->font().pixelSize(), 11);
    QVERIFY(!janela_->font().bold());
    // the button face of the style
    QCOMPARE(janela_->palette().color(janela_->backgroundRole()), qApp->palette().color(QPalette::Button));
    QVERIFY(janela_->autoFillBackground());
    // the connections start disconnected and without a transaction
}

void TestTelaPrincipal::controles_data()
{
    QTest::addColumn<QString>("pai");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("negrito");
    QTest::addColumn<bool>("habilitado");

    const QString janela = QStringLiteral("FPrincipal"), cabecalho = QStringLiteral("pnlCabecalho"),
                  grupo = QStringLiteral("gbxTabelasConverter");
    const QString abrir = QStringLiteral("Abrir");
    const auto linha = [](const char* nome, const QString& pai, const QString& texto, QRect area, int pixels, bool negrito,
                          bool habilitado) { QTest::newRow(nome) << pai << texto << area << pixels << negrito << habilitado; };
    linha("pnlCabecalho", janela, QString(), {0, 0, 633, 73}, 11, false, true);
    linha("imgLogo", cabecalho, QString(), {1, 10, 137, 64}, 11, false, true);
    linha("imgComp", cabecalho, QString(), {503, 1, 132, 71}, 11, false, true);
    linha("Label2", cabecalho, QStringLiteral("Velmora"), {150, 25, 335, 18}, 15, true, true);
    linha("Label3", janela, QStringLiteral("Caminho do Banco de Dados de Origem (Tavrelo):"), {3, 79, 278, 13}, 11, true, true);
    linha("edtCaminhoBDOrigem", janela, QString(), {3, 94, 516, 21}, 11, false, false);
    linha("btnAbrirOrigem", janela, abrir, {533, 91, 83, 25}, 11, false, true);
    linha("Label1", janela, QStringLiteral("Caminho do Banco de Dados - FILIAL 00: "), {3, 140, 228, 13}, 11, true, true);
    linha("edtCaminhoFilial00", janela, QString(), {3, 154, 516, 21}, 11, false, false);
    linha("btnAbrirFilial00", janela, abrir, {534, 151, 83, 25}, 11, false, true);
    linha("Label4", janela, QStringLiteral("Caminho do Banco de Dados - FILIAL 01: "), {3, 181, 228, 13}, 11, true, true);
    linha("edtCaminhoFilial01", janela, QString(), {3, 195, 516, 21}, 11, false, false);
    linha("btnAbrirFilial01", janela, abrir, {534, 192, 83, 25}, 11, false, true);
    linha("Label5", janela, QStringLiteral("Caminho do Banco de Dados - FILIAL 02: "), {3, 222, 228, 13}, 11, true, true);
    linha("edtCaminhoFilial02", janela, QString(), {3, 236, 516, 21}, 11, false, false);
    linha("btnAbrirFilial02", janela, abrir, {534, 233, 83, 25}, 11, false, true);
    linha("Label6", janela, QStringLiteral("Caminho do Banco de Dados - FILIAL 03: "), {3, 263, 228, 13}, 11, true, true);
    linha("edtCaminhoFilial03", janela, QString(), {3, 277, 516, 21}, 11, false, false);
    linha("btnAbrirFilial03", janela, abrir, {534, 274, 83, 25}, 11, false, true);
    linha("gbxTabelasConverter", janela, QStringLiteral("Tabelas à serem separadas"), {8, 322, 612, 67}, 11, true, true);
    linha("chkClientes", grupo, QStringLiteral("Clientes"), {12, 19, 97, 17}, 11, true, true);
    linha("chkFornecedores", grupo, QStringLiteral("Fornecedores"), {226, 19, 97, 17}, 11, true, true);
    linha("chkProdutos", grupo, QStringLiteral("Produtos"), {428, 19, 97, 17}, 11, true, true);
    linha("chkContasPagar", grupo, QStringLiteral("Contas a Pagar"), {12, 42, 110, 17}, 11, true, true);
    linha("chkContasReceber", grupo, QStringLiteral("Contas a Receber"), {226, 42, 133, 17}, 11, true, true);
    linha("lblFilial", janela, QString(), {541, 397, 5, 19}, 16, true, true);
    linha("lblInfo", janela, QString(), {11, 400, 3, 13}, 11, true, true);
    linha("Barra", janela, QString(), {9, 417, 611, 15}, 11, false, true);
    linha("btnConverter", janela, QStringLiteral("Separar"), {449, 438, 83, 25}, 11, false, true);
    linha("btnSair", janela, QStringLiteral("Sair"), {537, 438, 83, 25}, 11, false, true);
}

void TestTelaPrincipal::controles()
{
    QFETCH(QString, pai);
    QFETCH(QString, texto);
    QFETCH(QRect, area);
    QFETCH(int, pixels);
    QFETCH(bool, negrito);
    QFETCH(bool, habilitado);
    QWidget* controle = Controle(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(controle);
    QVERIFY(controle->parentWidget());
    QCOMPARE(controle->parentWidget()->objectName(), pai);
    QCOMPARE(controle->geometry(), area);
    QCOMPARE(TextoDe(controle), texto);
    QCOMPARE(controle->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(controle->font().pixelSize(), pixels);
    QCOMPARE(controle->font().bold(), negrito);
    QCOMPARE(controle->isEnabled(), habilitado);
    QVERIFY(controle->isVisible());
    if (auto* marca = qobject_cast<QCheckBox*>(controle))
        QVERIFY(!marca->isChecked());
}

void TestTelaPrincipal::fonteTahoma()
{
    if (!tahoma_)
        QSKIP("tahoma.ttf (Debian package fonts-wine) is not installed");
    for (const char* nome : {"Label3", "Label2", "btnConverter", "chkClientes", "lblFilial"}) {
        const QFontInfo real(Controle(QString::fromLatin1(nome))->font());
        QCOMPARE(real.family(), QStringLiteral("Tahoma"));
        QCOMPARE(real.bold(), Controle(QString::fromLatin1(nome))->font().bold());
    }
}

void TestTelaPrincipal::textosCabemNosRotulos()
{
    if (!tahoma_)
        QSKIP("tahoma.ttf (Debian package fonts-wine) is not installed");
    // The form's label sizes were made for Tahoma: with it, each text fits its label.
    for (const char* nome : {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6"}) {
        auto* rotulo = Controle<QLabel>(QString::fromLatin1(nome));
        const QFontMetrics medidas(rotulo->font());
        QVERIFY2(medidas.horizontalAdvance(rotulo->text().trimmed()) <= rotulo->width(), nome);
        QVERIFY2(medidas.height() <= rotulo->height() + 1, nome);
    }
    for (const char* nome : {"chkClientes", "chkFornecedores", "chkProdutos", "chkContasPagar", "chkContasReceber", "btnConverter"}) {
        QWidget* w = Controle(QString::fromLatin1(nome));
        QVERIFY2(w->sizeHint().width() <= w->width(), nome);
    }
}

void TestTelaPrincipal::ordemTab()
{
    // The form's tab order: the position of each control within its parent.
    const QList<std::pair<QString, int>> janela{{"edtCaminhoBDOrigem", 1}, {"btnAbrirOrigem", 2}, {"btnAbrirFilial00", 3},
                                                 {"edtCaminhoFilial00", 4}, {"btnConverter", 5},     {"btnSair", 6},
                                                 {"gbxTabelasConverter", 7}, {"edtCaminhoFilial01", 8}, {"btnAbrirFilial01", 9},
                                                 {"edtCaminhoFilial02", 10}, {"btnAbrirFilial02", 11}, {"edtCaminhoFilial03", 12},
                                                 {"btnAbrirFilial03", 13}};
    const QList<std::pair<QString, int>> grupo{{"chkContasReceber", 4}, {"chkClientes", 0}, {"chkProdutos", 2},
                                               {"chkFornecedores", 1}, {"chkContasPagar", 3}};
    auto ordena = [](QList<std::pair<QString, int>> lista) {
        std::sort(lista.begin(), lista.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        QStringList nomes;
        for (const auto& [nome, posicao] : lista)
            nomes << nome;
        return nomes;
    };
    QStringList esperada;
    for (const QString& nome : ordena(janela)) {
        if (nome == u"gbxTabelasConverter")
            esperada << ordena(grupo);
        else
            esperada << nome;
    }

    // The focus chain from the first control, keeping only the controls that take focus.
    QStringList cadeia;
    QWidget* w = Controle(QStringLiteral("edtCaminhoBDOrigem"));
    for (int passo = 0; passo < 200 && cadeia.size() < esperada.size(); ++passo, w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus && esperada.contains(w->objectName()) && !cadeia.contains(w->objectName()))
            cadeia << w->objectName();
    QCOMPARE(cadeia, esperada);

    // With every control enabled, the Tab key walks the same way from "Abrir" of the source.
    for (const char* nome : {"edtCaminhoBDOrigem", "edtCaminhoFilial00", "edtCaminhoFilial01", "edtCaminhoFilial02", "edtCaminhoFilial03"})
        Controle(QString::fromLatin1(nome))->setEnabled(true);
    janela_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(janela_.get()));
    Controle(QStringLiteral("btnAbrirOrigem"))->setFocus(Qt::TabFocusReason);
    QStringList teclas{QStringLiteral("btnAbrirOrigem")};
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        teclas << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(teclas, esperada.mid(1, 6));
}

void TestTelaPrincipal::cabecalho()
{
    auto* cabecalho = Controle(QStringLiteral("pnlCabecalho"));
    const QImage painel = cabecalho->grab().toImage();
    QCOMPARE(QColor(painel.pixel(140, 5)), QColor(Qt::white));  // between the logo and the title
    for (const char* nome : {"imgLogo", "imgComp"}) {
        auto* imagem = Controle<TImagem>(QString::fromLatin1(nome));
        QVERIFY2(imagem && !imagem->Figura().isNull(), nome);
        // drawn at its own size from the top left: the pictures were made for their places
        QCOMPARE(imagem->AreaDesenhada(), QRect(QPoint(0, 0), imagem->size()));
        QVERIFY2(Parte(imagem->grab().toImage(), Qt::white) < 0.9, nome);  // something is drawn
    }
    // The title: maroon letters on the label's own red.
    const QImage titulo = Controle(QStringLiteral("Label2"))->grab().toImage();
    QVERIFY(Parte(titulo, QColor(0xff, 0, 0)) > 0.5);
    QVERIFY(Parte(titulo, QColor(0x80, 0, 0), 0x18) > 0.01);
}

void TestTelaPrincipal::glifos()
{
    QImage abrir;
    QList<QImage> vistas;
    for (const char* nome : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial01", "btnAbrirFilial02", "btnAbrirFilial03",
                             "btnConverter", "btnSair"}) {
        auto* botao = Controle<QPushButton>(QString::fromLatin1(nome));
        QCOMPARE(botao->iconSize(), QSize(16, 16));
        const QImage normal = botao->icon().pixmap(16, 16, QIcon::Normal).toImage();
        const QImage desabilitada = botao->icon().pixmap(16, 16, QIcon::Disabled).toImage();
        QCOMPARE(normal.size(), QSize(16, 16));
        QCOMPARE(desabilitada.size(), QSize(16, 16));
        QVERIFY2(normal != desabilitada, nome);
        if (QByteArray(nome).startsWith("btnAbrir")) {
            if (abrir.isNull())
                abrir = normal;
            QVERIFY2(normal == abrir, "the five \"Abrir\" buttons share one glyph");
        } else {
            vistas << normal;
        }
    }
    QCOMPARE(vistas.size(), 2);
    QVERIFY(vistas[0] != vistas[1]);
    QVERIFY(vistas[0] != abrir && vistas[1] != abrir);
    // The glyph files hold both images side by side.
    for (const char* recurso : {":/images/glifo-abrir.png", ":/images/glifo-separar.png", ":/images/glifo-sair.png"})
        QCOMPARE(QImage(QString::fromLatin1(recurso)).size(), QSize(32, 16));
}

void TestTelaPrincipal::barra_data()
{
    QTest::addColumn<int>("maximo");
    QTest::addColumn<int>("progresso");
    QTest::addColumn<int>("percentual");
    QTest::newRow("empty gauge") << 0 << 0 << 0;
    QTest::newRow("a third truncated") << 3 << 1 << 33;
    QTest::newRow("two thirds truncated") << 3 << 2 << 66;
    QTest::newRow("last row") << 7 << 7 << 100;
    QTest::newRow("one short of the end") << 1000 << 999 << 99;
    QTest::newRow("beyond the maximum") << 10 << 15 << 100;
}

void TestTelaPrincipal::barra()
{
    QFETCH(int, maximo);
    QFETCH(int, progresso);
    QFETCH(int, percentual);
    auto* barra = Controle<TBarraProgresso>(QStringLiteral("Barra"));
    QCOMPARE(barra->MaxValue(), 100);
    QCOMPARE(barra->Progress(), 0);
    barra->SetMaxValue(maximo);
    barra->SetProgress(progresso);
    QCOMPARE(barra->PercentDone(), percentual);
}

void TestTelaPrincipal::desenhoDaBarra()
{
    auto* barra = Controle<TBarraProgresso>(QStringLiteral("Barra"));
    barra->SetMaxValue(4);
    barra->SetProgress(1);
    const QImage imagem = barra->grab().toImage();
    const int y = imagem.height() / 2;
    // a single black border around white, with a black bar over the first quarter
    QCOMPARE(QColor(imagem.pixel(0, y)), QColor(Qt::black));
    QCOMPARE(QColor(imagem.pixel(imagem.width() - 1, y)), QColor(Qt::black));
    QCOMPARE(QColor(imagem.pixel(100, 0)), QColor(Qt::black));
    QCOMPARE(QColor(imagem.pixel(100, imagem.height() - 1)), QColor(Qt::black));
    QCOMPARE(QColor(imagem.pixel(100, 1)), QColor(Qt::black));  // inside the bar
    QCOMPARE(QColor(imagem.pixel(200, 1)), QColor(Qt::white));  // past it
    // the percentage in the middle, dark on white
    const QImage meio = imagem.copy(imagem.width() / 2 - 15, 2, 30, imagem.height() - 4);
    QVERIFY(Parte(meio, Qt::white) < 0.95);
    QVERIFY(Parte(meio, Qt::white) > 0.3);
}

void TestTelaPrincipal::rotulosDoTamanhoDoTexto()
{
    auto* info = Controle<TRotulo>(QStringLiteral("lblInfo"));
    auto* filial = Controle<TRotulo>(QStringLiteral("lblFilial"));
    const QString texto = QStringLiteral("Separando Fornecedores - Registro 12 de 40");
    info->SetCaption(texto);
    QCoreApplication::processEvents();  // the size follows the caption once the event loop runs
    QCOMPARE(info->size(), QSize(info->fontMetrics().horizontalAdvance(texto), 13));
    QCOMPARE(info->pos(), QPoint(11, 400));
    filial->SetCaption(QStringLiteral("FILIAL 02"));
    QCoreApplication::processEvents();
    QCOMPARE(filial->width(), filial->fontMetrics().horizontalAdvance(QStringLiteral("FILIAL 02")));
    QVERIFY(filial->geometry().right() < janela_->width());
    info->SetCaption(QString());
    QCoreApplication::processEvents();
    QCOMPARE(info->size(), QSize(3, 13));
}

void TestTelaPrincipal::estiloPorNome()
{
    const QString folha = qApp->styleSheet();
    QVERIFY(folha.contains(QStringLiteral("QPushButton")));
    QVERIFY(!aparencia::AplicaEstilo(*qApp, QStringLiteral("Estilo Que Não Existe")));
    QCOMPARE(qApp->styleSheet(), folha);  // the look is left as it was
    QCOMPARE(aparencia::MensagemEstiloNaoEncontrado(QStringLiteral("Turquoise Gray")),
             QStringLiteral("Estilo \"Turquoise Gray\" não encontrado."));
}

void TestTelaPrincipal::capturaAoAbrir()
{
    const QImage imagem = janela_->grab().toImage();
    QCOMPARE(imagem.size(), QSize(636, 483));
    QVERIFY(imagem.save(PastaCapturas() + QStringLiteral("/telaprincipal-abertura.png")));
}

void TestTelaPrincipal::escolhaDaOrigem()
{
    PreparaArquivos();
    dialogos_.respostas = {origem_};
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnAbrirOrigem")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);
    QCOMPARE(dialogos_.pedidos.size(), size_t(1));
    QCOMPARE(dialogos_.pedidos[0].pasta, QCoreApplication::applicationDirPath());
    QCOMPARE(dialogos_.pedidos[0].filtro, QStringLiteral("*.FB|*.FB"));
    QCOMPARE(Controle<QLineEdit>(QStringLiteral("edtCaminhoBDOrigem"))->text(), origem_);
    QVERIFY(dialogos_.caixas.empty());
    // The pick checked the file and let it go: the company's own programs can open it.
    QVERIFY(LivreParaOutroProcesso(origem_));

    // Cancelling leaves the path shown.
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnAbrirOrigem")), Qt::LeftButton);
    QCOMPARE(dialogos_.pedidos.size(), size_t(2));
    QCOMPARE(Controle<QLineEdit>(QStringLiteral("edtCaminhoBDOrigem"))->text(), origem_);
    QVERIFY(dialogos_.caixas.empty());
}

void TestTelaPrincipal::origemQueNaoEBanco()
{
    PreparaArquivos();
    const QString texto = dir_->Path(QStringLiteral("LEIAME.FB"));
    {
        QFile f(texto);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("isto não é um banco de dados\n").repeated(1000));
    }
    dialogos_.respostas = {texto};
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnAbrirOrigem")), Qt::LeftButton);
    // The error reaches the default error display with the client library's own text.
    QTRY_COMPARE(dialogos_.caixas.size(), size_t(1));
    QVERIFY(!janela_->Esperando());
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtError);
    QVERIFY2(dialogos_.caixas[0].texto.contains(QStringLiteral("not a valid database")), qPrintable(dialogos_.caixas[0].texto));
    QVERIFY(dialogos_.caixas[0].texto.contains(texto));
    QCOMPARE(Controle<QLineEdit>(QStringLiteral("edtCaminhoBDOrigem"))->text(), texto);
    QVERIFY(Controle(QStringLiteral("btnAbrirOrigem"))->isEnabled());
}

void TestTelaPrincipal::origemEscolhidaComoFilial_data()
{
    QTest::addColumn<int>("filial");         // the branch picked as the source
    QTest::addColumn<QString>("prefixo");    // how the source is spelled there
    QTest::newRow("same path as branch 00") << 0 << "";
    // A Firebird server of this machine running: the same file through it is the same database.
    QTest::newRow("through the local server as branch 02") << 2 << "localhost:";
}

// The source picked again as a branch, in any spelling of the same file: a warning at the pick, a
// refusal at "Separar", and no file touched.
void TestTelaPrincipal::origemEscolhidaComoFilial()
{
    QFETCH(int, filial);
    QFETCH(QString, prefixo);
    // The same file through the server is known from its path, with the server running (the window
    // then reaches it at "Separar") or not: the row runs both ways, the server's when there is one.
    std::optional<LoopbackServer> servidor;
    if (!prefixo.isEmpty()) {
        servidor.emplace();
        if (servidor->Available())
            RecriaJanela();  // the window reads the server's login when it opens
        else
            qInfo("without a Firebird server: %s", qPrintable(servidor->Reason()));
    }
    PreparaArquivos();
    int filiaisAntes = 0;
    {
        TestConnection s(origem_);
        filiaisAntes = s.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS")).toInt();
    }
    std::array<QByteArray, 4> bytesAntes;
    for (int i = 0; i < 4; ++i)
        bytesAntes[i] = FileContents(filiais_[i]);
    QStringList escolhas = QStringList{origem_} + filiais_;
    escolhas[filial + 1] = prefixo + origem_;
    dialogos_.respostas = escolhas;
    for (const char* botao : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial01", "btnAbrirFilial02", "btnAbrirFilial03"})
        QTest::mouseClick(Controle<QPushButton>(QString::fromLatin1(botao)), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);  // the picks' checks, on threads of their own
    const QString mesmo =
        QStringLiteral("A origem e a Filial 0%1 são o mesmo banco de dados (%2 e %3).").arg(filial).arg(origem_, prefixo + origem_);
    QCOMPARE(dialogos_.caixas.size(), size_t(1));
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtWarning);
    QVERIFY2(dialogos_.caixas[0].texto.startsWith(mesmo), qPrintable(dialogos_.caixas[0].texto));
    dialogos_.caixas.clear();
    Controle<QCheckBox>(QStringLiteral("chkProdutos"))->setChecked(true);
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{mesmo + QStringLiteral(" A separação não foi feita: nada foi gravado.")});
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtError);
    VerificaRestaurada();
    RecriaJanela();  // lets the source go before it is read here
    for (int i = 0; i < 4; ++i)
        if (i != filial)
            QVERIFY2(FileContents(filiais_[i]) == bytesAntes[i], qPrintable(filiais_[i]));
    TestConnection s(origem_);
    QCOMPARE(s.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS")).toInt(), filiaisAntes);
}

// A run killed while it held a branch behind a server (closed in the engine's single-user mode, its
// triggers off): the window's start switches the triggers on in the one place the mode admits and
// gives the branch back, with one box.
void TestTelaPrincipal::inicioDevolveFilialRetida()
{
    LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    PreparaArquivos();
    const QString estado = dir_->Path(QStringLiteral("estado"));
    const QByteArray estadoAntes = qgetenv("XDG_STATE_HOME");
    const auto restaura = qScopeGuard([&] { qputenv("XDG_STATE_HOME", estadoAntes); });
    qputenv("XDG_STATE_HOME", QFile::encodeName(estado));
    const QString banco = LoopbackServer::Address(filiais_[2]);
    {
        TIBDatabase db;
        TIBTransaction tr;
        db.SetParams(LoginSettings::Load().Params());
        db.SetDefaultTransaction(&tr);
        db.SetDatabaseName(banco);
        db.Open({QStringLiteral("shutdown=single"), QStringLiteral("shutdown_wait=0")});
        AlteraTriggers(db, tr, {QStringLiteral("PRODUTO_BI0"), QStringLiteral("MVGERAL_BI0")}, false);
    }
    const auto morta = [&](const QString& id, const QStringList& triggers, bool retida) {
        return QJsonObject{{"id", id}, {"pid", apoio::PidTerminado()}, {"inicioProcesso", "1"}, {"banco", banco},
                           {"triggers", QJsonArray::fromStringList(triggers)}, {"desde", "2024-01-01T00:00:00Z"}, {"retida", retida}};
    };
    apoio::GravaDiario(estado + QStringLiteral("/Velmora"),
                       QJsonArray{morta("r", {}, true), morta("t", {QStringLiteral("PRODUTO_BI0"), QStringLiteral("MVGERAL_BI0")}, false)});

    janela_->VerificaInicio();
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);
    const QStringList textos = [&] {
        QStringList t;
        for (const auto& c : dialogos_.caixas)
            t << c.texto;
        return t;
    }();
    const QStringList devolvidas = textos.filter(QStringLiteral("foi devolvida ao uso normal"));
    QVERIFY2(devolvidas.size() == 1 && devolvidas[0].contains(banco) && devolvidas[0].contains(QStringLiteral("MVGERAL_BI0")),
             qPrintable(textos.join('\n')));
    QVERIFY(TDiarioTriggers().Entradas().empty());
    TestConnection b(banco);
    QCOMPARE(b.Value(QStringLiteral("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE")).toInt(), 0);
    const QMap<QString, bool> estados = TriggerStates(b);
    QVERIFY(estados.value(QStringLiteral("PRODUTO_BI0")) && estados.value(QStringLiteral("MVGERAL_BI0")));
}

void TestTelaPrincipal::inicioReativaTriggersEAvisaSenha()
{
    PreparaArquivos();
    const QString estado = dir_->Path(QStringLiteral("estado"));
    const QString config = dir_->Path(QStringLiteral("config"));
    const QByteArray estadoAntes = qgetenv("XDG_STATE_HOME"), configAntes = qgetenv("XDG_CONFIG_HOME");
    struct Restaura {
        QByteArray estado, config;
        ~Restaura()
        {
            qputenv("XDG_STATE_HOME", estado);
            qputenv("XDG_CONFIG_HOME", config);
        }
    } restaura{estadoAntes, configAntes};
    qputenv("XDG_STATE_HOME", QFile::encodeName(estado));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    QVERIFY(QDir().mkpath(config + QStringLiteral("/Velmora")));
    const QString conf = config + QStringLiteral("/Velmora/velmora.conf");
    {
        QFile f(conf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[login]\npassword=segredo\n");
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    // A run of this very process that "died": its record names a pid that has ended.
    {
        TestConnection b(filiais_[2]);
        AlteraTriggers(b.db(), b.tr(), {QStringLiteral("PRODUTO_BI0")}, false);
    }
    TDiarioTriggers diario;  // where the window looks: under XDG_STATE_HOME
    QCOMPARE(diario.Arquivo(), estado + QStringLiteral("/Velmora/triggers-desativadas.json"));
    diario.Registra(filiais_[2], {QStringLiteral("PRODUTO_BI0")});
    {
        QFile f(diario.Arquivo());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray texto = f.readAll();
        f.close();
        texto.replace(QByteArray("\"pid\": ") + QByteArray::number(QCoreApplication::applicationPid()), "\"pid\": 0");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(texto);
    }
    // While the recovery's box is open, velmora-cli starts, reads the same journal and ends: the box
    // holds nothing it needs.
    struct Cli {
        bool terminou = false;
        int codigo = -1;
        QString erro;
    } cli;
    const auto limpa = qScopeGuard([this] { dialogos_.aberta = nullptr; });
#ifdef VELMORA_CLI
    dialogos_.aberta = [&](const DialogosGravados::Caixa& caixa) {
        if (!caixa.texto.contains(QStringLiteral("PRODUTO_BI0")))
            return;
        QProcess p;
        p.start(QStringLiteral(VELMORA_CLI), QStringList{QStringLiteral("--origem"), origem_, QStringLiteral("--filial00"), filiais_[0],
                                                         QStringLiteral("--filial01"), filiais_[1], QStringLiteral("--filial02"), filiais_[2],
                                                         QStringLiteral("--filial03"), filiais_[3], QStringLiteral("--previa")});
        p.closeWriteChannel();
        cli.terminou = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit;
        cli.codigo = p.exitCode();
        cli.erro = QString::fromUtf8(p.readAllStandardError());
        if (!cli.terminou)
            p.kill();
    };
#endif
    janela_->VerificaInicio();
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);
#ifdef VELMORA_CLI
    QVERIFY2(cli.terminou, "velmora-cli waited for the window's recovery box");
    QVERIFY2(!cli.erro.contains(QStringLiteral("triggers")) && !cli.erro.contains(QStringLiteral("desfeitas")), qPrintable(cli.erro));
#endif
    QCOMPARE(dialogos_.caixas.size(), size_t(2));
    QVERIFY2(dialogos_.caixas[0].texto.endsWith(QStringLiteral("chmod 600 ") + conf), qPrintable(dialogos_.caixas[0].texto));
    QCOMPARE(dialogos_.caixas[1].tipo, TMsgDlgType::mtWarning);
    QVERIFY2(dialogos_.caixas[1].texto.contains(filiais_[2]) && dialogos_.caixas[1].texto.contains(QStringLiteral("PRODUTO_BI0")),
             qPrintable(dialogos_.caixas[1].texto));
    QVERIFY(diario.Entradas().empty());
    TestConnection b(filiais_[2]);
    QVERIFY(TriggerStates(b).value(QStringLiteral("PRODUTO_BI0")));
}

namespace {

// Opens the real picker and, once it shows, types a text into its file-name box and presses Enter.
// Notes whether the picker was still open afterwards (then it is cancelled) and what it showed.
struct Digitacao {
    QString resultado;
    bool continuouAberto = false;
    QString pasta;
    QString filtro;
    QString botaoAbrir, botaoCancelar;
    QString aviso;  // a box the picker showed over itself
};

Digitacao DigitaNoSeletor(QWidget* janela, const QString& pasta, const QString& digitado)
{
    Digitacao d;
    QTimer espera;
    espera.setInterval(10);
    bool digitou = false;
    QObject::connect(&espera, &QTimer::timeout, [&] {
        if (auto* aviso = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {  // the picker's "not found"
            d.aviso = aviso->text();
            aviso->done(QMessageBox::Ok);
            return;
        }
        auto* dialogo = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialogo)
            return;
        if (digitou) {  // Enter did not close it
            d.continuouAberto = true;
            dialogo->reject();
            return;
        }
        digitou = true;
        d.pasta = dialogo->directory().absolutePath();
        if (auto* filtros = dialogo->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            d.filtro = filtros->currentText();
        if (auto* botoes = dialogo->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
            d.botaoAbrir = botoes->button(QDialogButtonBox::Open)->text();
            d.botaoCancelar = botoes->button(QDialogButtonBox::Cancel)->text();
        }
        auto* nome = dialogo->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(nome);
        nome->setFocus();
        QTest::keyClicks(nome, digitado);
        // Pressed from a call of its own: a box the picker opens over itself runs while this timer
        // goes on looking.
        QTimer::singleShot(0, nome, [nome] { QTest::keyClick(nome, Qt::Key_Return); });
    });
    espera.start();
    TDialogosQt dialogos;
    d.resultado = dialogos.AbreArquivo(janela, pasta, QStringLiteral("*.FB|*.FB"));
    return d;
}

} // namespace

void TestTelaPrincipal::seletorComStringConexao_data()
{
    QTest::addColumn<QString>("digitado");
    QTest::addColumn<QString>("esperado");  // empty: the picker does not take it
    QTest::newRow("host:path") << "servidor:/dados/TAVRELO.FB" << "servidor:/dados/TAVRELO.FB";
    QTest::newRow("host/port:path") << "192.168.0.10/3051:/dados/FILIAL00.FB" << "192.168.0.10/3051:/dados/FILIAL00.FB";
    QTest::newRow("host/service:alias") << "servidor/gds_db:tavrelo" << "servidor/gds_db:tavrelo";
    QTest::newRow("address in brackets") << "[::1]:/dados/FILIAL01.FB" << "[::1]:/dados/FILIAL01.FB";
    QTest::newRow("inet URL") << "inet://servidor:3051//dados/FILIAL02.FB" << "inet://servidor:3051//dados/FILIAL02.FB";
    QTest::newRow("blanks around") << "  servidor:/dados/X.FB " << "servidor:/dados/X.FB";
    QTest::newRow("a file of the folder") << "FILIAL03.FB" << "FILIAL03.FB";  // the folder's file, as its full path
    QTest::newRow("no such file") << "NAOEXISTE.FB" << "";
    QTest::newRow("absolute path to no file") << "/dados/com:dois-pontos.FB" << "";
}

void TestTelaPrincipal::seletorComStringConexao()
{
    QFETCH(QString, digitado);
    QFETCH(QString, esperado);
    PreparaArquivos();
    const QString pasta = QFileInfo(origem_).absolutePath();
    const Digitacao d = DigitaNoSeletor(janela_.get(), pasta, digitado);
    // The picker is the form's: its folder and its one filter.
    QCOMPARE(d.pasta, pasta);
    QCOMPARE(d.filtro, QStringLiteral("*.FB"));
    if (esperado.isEmpty()) {
        QVERIFY(d.continuouAberto);
        QCOMPARE(d.resultado, QString());
    } else {
        QVERIFY(!d.continuouAberto);
        QCOMPARE(d.resultado, ParseDatabaseName(esperado).IsServer() ? esperado : QDir(pasta).filePath(esperado));
    }
    QCOMPARE(ParseDatabaseName(digitado.trimmed()).IsServer(), esperado.contains(u':'));
}

void TestTelaPrincipal::dialogosEmPortugues()
{
    if (!traducoes_)
        QSKIP("Qt's translations (Debian package qt6-translations-l10n) are not installed");
    QMessageBox caixa(QMessageBox::Question, QStringLiteral("Velmora"), QStringLiteral("?"),
                      QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(caixa.button(QMessageBox::Cancel)->text().remove(u'&'), QStringLiteral("Cancelar"));
    QCOMPARE(caixa.button(QMessageBox::Yes)->text().remove(u'&'), QStringLiteral("Sim"));
    QCOMPARE(caixa.button(QMessageBox::No)->text().remove(u'&'), QStringLiteral("Não"));
    // The picker's own buttons, through the window's dialogs.
    PreparaArquivos();
    const Digitacao d = DigitaNoSeletor(janela_.get(), QFileInfo(origem_).absolutePath(), QStringLiteral("NAOEXISTE.FB"));
    QCOMPARE(QString(d.botaoAbrir).remove(u'&'), QStringLiteral("Abrir"));
    QCOMPARE(QString(d.botaoCancelar).remove(u'&'), QStringLiteral("Cancelar"));
}

void TestTelaPrincipal::escolhaDasFiliais_data()
{
    QTest::addColumn<int>("filial");
    QTest::addColumn<bool>("confirma");
    for (int i = 0; i < 4; ++i) {
        QTest::addRow("%02d picked", i) << i << true;
        QTest::addRow("%02d cancelled", i) << i << false;
    }
}

void TestTelaPrincipal::escolhaDasFiliais()
{
    QFETCH(int, filial);
    QFETCH(bool, confirma);
    const QString codigo = kFiliais[filial];
    auto* campo = Controle<QLineEdit>(QStringLiteral("edtCaminhoFilial") + codigo);
    campo->setText(QStringLiteral("/anterior/FILIAL.FB"));
    const QString escolhido = QStringLiteral("/dados/loja %1/FILIAL.FB").arg(codigo);
    dialogos_.respostas = {confirma ? escolhido : QString()};
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnAbrirFilial") + codigo), Qt::LeftButton);
    QCOMPARE(dialogos_.pedidos.size(), size_t(1));
    QCOMPARE(dialogos_.pedidos[0].pasta, QCoreApplication::applicationDirPath());
    QCOMPARE(dialogos_.pedidos[0].filtro, QStringLiteral("*.FB|*.FB"));
    QCOMPARE(campo->text(), confirma ? escolhido : QStringLiteral("/anterior/FILIAL.FB"));
    for (const QString& outra : kFiliais)
        if (outra != codigo)
            QCOMPARE(Controle<QLineEdit>(QStringLiteral("edtCaminhoFilial") + outra)->text(), QString());
    QVERIFY(dialogos_.caixas.empty());
}

void TestTelaPrincipal::pastaDosSeletores_data()
{
    QTest::addColumn<QString>("programa");  // the state of the program's folder: gravavel, ausente, somente-leitura
    QTest::addColumn<bool>("temDocumentos");
    QTest::addColumn<QString>("esperada");  // programa, documentos, casa
    QTest::newRow("writable program folder") << QStringLiteral("gravavel") << true << QStringLiteral("programa");
    QTest::newRow("read-only program folder") << QStringLiteral("somente-leitura") << true << QStringLiteral("documentos");
    QTest::newRow("no program folder") << QStringLiteral("ausente") << true << QStringLiteral("documentos");
    QTest::newRow("no program folder, no documents") << QStringLiteral("ausente") << false << QStringLiteral("casa");
}

void TestTelaPrincipal::pastaDosSeletores()
{
    QFETCH(QString, programa);
    QFETCH(bool, temDocumentos);
    QFETCH(QString, esperada);

    // A home of the test's own, with no user-dirs.dirs: the documents folder is $HOME/Documents.
    TestDir pastas;
    QVERIFY(pastas.IsValid());
    const QString casa = pastas.Path(QStringLiteral("casa"));
    const QString documentos = casa + QStringLiteral("/Documents");
    QVERIFY(QDir().mkpath(temDocumentos ? documentos : casa));
    const QByteArray casaAntes = qgetenv("HOME"), configAntes = qgetenv("XDG_CONFIG_HOME");
    const auto restaura = qScopeGuard([&] {
        qputenv("HOME", casaAntes);
        if (configAntes.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", configAntes);
    });
    qputenv("HOME", casa.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (casa + QStringLiteral("/.config")).toLocal8Bit());

    const QString pastaPrograma = pastas.Path(QStringLiteral("bin"));
    if (programa != u"ausente")
        QVERIFY(QDir().mkpath(pastaPrograma));
    if (programa == u"somente-leitura")
        QVERIFY(QFile::setPermissions(pastaPrograma, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    const auto liberaPrograma = qScopeGuard([&] { QFile::setPermissions(pastaPrograma, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });

    QString pasta;
    if (unprivileged::Needed()) {
        // Root may write into a read-only folder: every row asks a child process that runs as an
        // unprivileged user, whose own these folders are.
        QVERIFY(unprivileged::OpenToOthers(pastas.Path(QString())));
        const QString programaDoTeste = unprivileged::RunnableCopy(QCoreApplication::applicationFilePath(), pastas.Path(QString()));
        QVERIFY(!programaDoTeste.isEmpty());
        QVERIFY(unprivileged::GiveTo(casa));
        if (programa != u"ausente")
            QVERIFY(unprivileged::GiveTo(pastaPrograma));
        if (const QString obstaculo = unprivileged::Obstacle({casa, pastaPrograma, programaDoTeste}); !obstaculo.isEmpty())
            QSKIP(qPrintable(obstaculo));
        QProcess filha;
        QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
        ambiente.insert(QStringLiteral("HOME"), casa);
        ambiente.insert(QStringLiteral("XDG_CONFIG_HOME"), casa + QStringLiteral("/.config"));
        ambiente.insert(QStringLiteral("VELMORA_TESTE_PASTA_SELETORES"), pastaPrograma);
        filha.setProcessEnvironment(ambiente);
        unprivileged::Apply(filha);
        filha.start(programaDoTeste, {});
        QVERIFY(filha.waitForFinished(30000));
        QCOMPARE(filha.exitStatus(), QProcess::NormalExit);
        QVERIFY2(filha.exitCode() == 0, filha.readAllStandardError().constData());
        pasta = QString::fromLocal8Bit(filha.readAllStandardOutput()).trimmed();
    } else {
        pasta = PastaInicialDosSeletores(pastaPrograma);
    }
    QCOMPARE(pasta, esperada == u"programa" ? pastaPrograma : esperada == u"documentos" ? documentos : casa);
}

void TestTelaPrincipal::listaDeParametros_data()
{
    QTest::addColumn<QStringList>("marcadas");
    QTest::addColumn<QStringList>("extras");
    QTest::newRow("none ticked") << QStringList{} << QStringList{};
    QTest::newRow("all ticked") << QStringList{"chkContasReceber", "chkClientes", "chkProdutos", "chkFornecedores", "chkContasPagar"}
                                << QStringList{"CLIENTES=S", "FORNECEDORES=S", "PRODUTOS=S", "CONTASPAGAR=S", "CONTASRECEBER=S"};
    QTest::newRow("products and receivables") << QStringList{"chkContasReceber", "chkProdutos"}
                                              << QStringList{"PRODUTOS=S", "CONTASRECEBER=S"};
}

void TestTelaPrincipal::listaDeParametros()
{
    QFETCH(QStringList, marcadas);
    QFETCH(QStringList, extras);
    for (const QString& nome : marcadas)
        Controle<QCheckBox>(nome)->setChecked(true);
    TStringList MParams;
    janela_->pIniciaListaParametros(MParams);
    janela_->pCarregaParametros(MParams);
    const QStringList esperada = QStringList{"CLIENTES", "FORNECEDORES", "PRODUTOS", "CONTASPAGAR", "CONTASRECEBER", "CAMINHO BD DESTINO",
                                             "CAMINHO BD ORIGEM"}
                                 + extras;
    QCOMPARE(MParams.Lines(), esperada);
    for (const char* grupo : {"CLIENTES", "FORNECEDORES", "PRODUTOS", "CONTASPAGAR", "CONTASRECEBER"})
        QCOMPARE(MParams.Values(QString::fromLatin1(grupo)),
                 extras.contains(QString::fromLatin1(grupo) + QStringLiteral("=S")) ? QStringLiteral("S") : QString());
}

void TestTelaPrincipal::caminhosVazios_data()
{
    QTest::addColumn<QStringList>("preenchidos");
    QTest::addColumn<QString>("aviso");
    QTest::newRow("all four empty") << QStringList{} << "O caminho do banco de dados da Filial 00 está vazio!";
    QTest::newRow("02 empty") << QStringList{"00", "01", "03"} << "O caminho do banco de dados da Filial 02 está vazio!";
    QTest::newRow("01 and 03 empty") << QStringList{"00", "02"} << "O caminho do banco de dados da Filial 01 está vazio!";
    QTest::newRow("03 empty") << QStringList{"00", "01", "02"} << "O caminho do banco de dados da Filial 03 está vazio!";
}

void TestTelaPrincipal::caminhosVazios()
{
    QFETCH(QStringList, preenchidos);
    QFETCH(QString, aviso);
    PreparaArquivos();
    for (const QString& f : preenchidos)
        Controle<QLineEdit>(QStringLiteral("edtCaminhoFilial") + f)->setText(filiais_[kFiliais.indexOf(f)]);
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);
    Separa();
    QCOMPARE(dialogos_.caixas.size(), size_t(1));
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtWarning);
    QCOMPARE(dialogos_.caixas[0].texto, aviso);
    VerificaRestaurada();
    TestConnection b(filiais_[0]);
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 0);
}

void TestTelaPrincipal::todasAsFiliaisOk()
{
    PreparaArquivos();
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);
    Controle<QCheckBox>(QStringLiteral("chkContasPagar"))->setChecked(true);
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtInformation);
    VerificaRestaurada();
    for (int i = 0; i < 4; ++i) {
        TestConnection b(filiais_[i]);
        // the branch's own row, under the company code "00"
        QCOMPARE(b.Rows(QStringLiteral("SELECT CODEMPRESA, RAZAOSOCIAL FROM FILIAIS")),
                 (QList<QVariantList>{{QStringLiteral("00"), QStringLiteral("Loja ") + kFiliais[i]}}));
        QCOMPARE(b.Value(QStringLiteral("SELECT DOCUMENTO FROM DOCUPAG")).toString(), QStringLiteral("P") + kFiliais[i]);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
        QVERIFY(!TriggerStates(b).values().contains(false));
    }
    // a second run over the same files gives the same result
    dialogos_.caixas.clear();
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    VerificaRestaurada();
    // each run left its report in the log: the last line is the second run, all four branches ok
    QFile log(TRelatorioSeparacao::CaminhoLogPadrao());
    QVERIFY(log.fileName().startsWith(modelos_.Path(QStringLiteral("dados"))));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> linhas = log.readAll().split('\n');
    QVERIFY(linhas.size() >= 3);
    const QJsonObject ultima = QJsonDocument::fromJson(linhas[linhas.size() - 2]).object();
    QCOMPARE(ultima.value(QStringLiteral("programa")).toString(), QStringLiteral("velmora"));
    const QJsonArray filiais = ultima.value(QStringLiteral("filiais")).toArray();
    QCOMPARE(filiais.size(), 4);
    for (const QJsonValue& filial : filiais)
        QCOMPARE(filial.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("sucesso"));
    QVERIFY(ultima.value(QStringLiteral("sucesso")).toBool());
}

void TestTelaPrincipal::resumoDaUltimaSeparacao_data()
{
    QTest::addColumn<QStringList>("quebradas");  // branches whose FILIAIS lacks a column of the source
    QTest::newRow("all four separated") << QStringList{};
    QTest::newRow("02 fails") << QStringList{"02"};
    QTest::newRow("00 and 03 fail") << QStringList{"00", "03"};
}

void TestTelaPrincipal::resumoDaUltimaSeparacao()
{
    QFETCH(QStringList, quebradas);
    // Nothing to say before a run.
    auto* resumo = janela_->findChild<QAction*>(QStringLiteral("actResumo"));
    QVERIFY(resumo);
    QVERIFY(!resumo->isEnabled());
    janela_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(janela_.get()));
    QTest::keyClick(janela_.get(), Qt::Key_U, Qt::ControlModifier);
    QVERIFY(dialogos_.caixas.empty());

    PreparaArquivos();
    for (const QString& f : quebradas) {
        TestConnection b(filiais_[kFiliais.indexOf(f)]);
        b.ExecCommit(QStringLiteral("ALTER TABLE FILIAIS DROP CIDADE"));
    }
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);
    Controle<QCheckBox>(QStringLiteral("chkContasPagar"))->setChecked(true);
    Separa();
    // The box that ends the run says what it always said, and no more.
    const QString fim = quebradas.isEmpty() ? kSucesso
                                            : QStringLiteral("A separação terminou com erros nas filiais: %1.").arg(quebradas.join(QStringLiteral(", ")));
    QCOMPARE(dialogos_.caixas.size(), size_t(quebradas.size() + 1));
    QCOMPARE(dialogos_.caixas.back().texto, fim);
    VerificaRestaurada();

    // Asked for, from the keyboard or the menu: the run's duration, each branch's rows or error, the log.
    QVERIFY(resumo->isEnabled());
    QTest::keyClick(janela_.get(), Qt::Key_U, Qt::ControlModifier);
    QCOMPARE(dialogos_.caixas.size(), size_t(quebradas.size() + 2));
    QCOMPARE(dialogos_.caixas.back().tipo, TMsgDlgType::mtInformation);
    VerificaResumo(dialogos_.caixas.back(), fim, filiais_);
    resumo->trigger();
    QCOMPARE(dialogos_.caixas.back().texto, dialogos_.caixas[dialogos_.caixas.size() - 2].texto);

    // Through the real dialog, as the operator reads it: one line each, captured.
    QString mostrado;
    bool capturada = false;
    QTimer olheiro;
    olheiro.setInterval(10);
    connect(&olheiro, &QTimer::timeout, this, [&] {
        auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!caixa || !caixa->isVisible())
            return;
        olheiro.stop();
        mostrado = caixa->text();
        capturada = caixa->grab().toImage().save(PastaCapturas() + QStringLiteral("/telaprincipal-resumo-%1.png").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        caixa->accept();
    });
    olheiro.start();
    TDialogosQt().Mensagem(janela_.get(), dialogos_.caixas.back().texto, dialogos_.caixas.back().tipo);
    QVERIFY(capturada);
    QCOMPARE(mostrado, QString(dialogos_.caixas.back().texto).replace(u'\r', u'\n'));
}

void TestTelaPrincipal::filialFalhaNaCopia_data()
{
    QTest::addColumn<QStringList>("quebradas");
    QTest::addColumn<QString>("resumo");
    QTest::newRow("00 fails") << QStringList{"00"} << "A separação terminou com erros nas filiais: 00.";
    QTest::newRow("01 fails, 03 succeeds") << QStringList{"01"} << "A separação terminou com erros nas filiais: 01.";
    QTest::newRow("03 fails") << QStringList{"03"} << "A separação terminou com erros nas filiais: 03.";
    QTest::newRow("01 and 02 fail") << QStringList{"01", "02"} << "A separação terminou com erros nas filiais: 01, 02.";
}

void TestTelaPrincipal::filialFalhaNaCopia()
{
    QFETCH(QStringList, quebradas);
    QFETCH(QString, resumo);
    PreparaArquivos();
    // A branch whose FILIAIS lacks a column of the source: its insert fails in the copy.
    for (const QString& f : quebradas) {
        TestConnection b(filiais_[kFiliais.indexOf(f)]);
        b.ExecCommit(QStringLiteral("ALTER TABLE FILIAIS DROP CIDADE"));
    }
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkContasPagar"))->setChecked(true);
    Separa();

    QCOMPARE(dialogos_.caixas.size(), size_t(quebradas.size() + 1));
    for (qsizetype i = 0; i < quebradas.size(); ++i) {
        const auto& caixa = dialogos_.caixas[size_t(i)];
        QCOMPARE(caixa.tipo, TMsgDlgType::mtError);
        // named by its branch, which the window still shows: the next one has not been named yet
        QVERIFY2(caixa.texto.startsWith(QStringLiteral("Filial %1: ").arg(quebradas[i]) + kErroConversao), qPrintable(caixa.texto));
        QVERIFY2(caixa.texto.contains(QStringLiteral("CIDADE")), qPrintable(caixa.texto));
        QCOMPARE(caixa.filial, QStringLiteral("FILIAL ") + quebradas[i]);
    }
    QCOMPARE(dialogos_.caixas.back().tipo, TMsgDlgType::mtError);
    QCOMPARE(dialogos_.caixas.back().texto, resumo);
    QVERIFY(!dialogos_.Textos().contains(kSucesso));
    VerificaRestaurada();

    for (int i = 0; i < 4; ++i) {
        TestConnection b(filiais_[i]);
        const bool quebrada = quebradas.contains(kFiliais[i]);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM DOCUPAG")).toInt(), quebrada ? 0 : 1);
        if (!quebrada)
            QCOMPARE(b.Value(QStringLiteral("SELECT RAZAOSOCIAL FROM FILIAIS")).toString(), QStringLiteral("Loja ") + kFiliais[i]);
    }
}

void TestTelaPrincipal::arquivoQueNaoEBanco()
{
    PreparaArquivos();
    // Branch 02's file is a text file with the right name.
    const QByteArray conteudo = QByteArray("lista de compras, não um banco de dados\n").repeated(500);
    {
        QFile::remove(filiais_[2]);
        QFile f(filiais_[2]);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(conteudo);
    }
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);
    Separa();

    QCOMPARE(dialogos_.caixas.size(), size_t(2));  // the connection message and the summary, nothing about triggers
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtError);
    // The box names the branch, and so does the window, not the one before.
    QVERIFY2(dialogos_.caixas[0].texto.startsWith(QStringLiteral("Filial 02: ") + kErroConexao), qPrintable(dialogos_.caixas[0].texto));
    QCOMPARE(dialogos_.caixas[0].filial, QStringLiteral("FILIAL 02"));
    QVERIFY2(dialogos_.caixas[0].texto.contains(QStringLiteral("not a valid database")), qPrintable(dialogos_.caixas[0].texto));
    QVERIFY(dialogos_.caixas[0].texto.contains(filiais_[2]));
    QCOMPARE(dialogos_.caixas[1].tipo, TMsgDlgType::mtError);
    QCOMPARE(dialogos_.caixas[1].texto, QStringLiteral("A separação terminou com erros nas filiais: 02."));
    VerificaRestaurada();

    QFile f(filiais_[2]);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), conteudo);  // untouched
    for (int i : {0, 1, 3}) {  // the others were separated, 03 after the failure
        TestConnection b(filiais_[i]);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
    }
}

void TestTelaPrincipal::semOrigem()
{
    PreparaArquivos();
    for (int i = 0; i < 4; ++i)
        Controle<QLineEdit>(QStringLiteral("edtCaminhoFilial") + kFiliais[i])->setText(filiais_[i]);
    Separa();
    // The missing source is said once, before any branch; every branch fails untouched; no success is claimed.
    QCOMPARE(dialogos_.caixas.size(), size_t(2));
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtError);
    QCOMPARE(dialogos_.caixas[0].texto, QStringLiteral("Não foi possível se conectar ao banco de origem. \rMotivo: "
                                                       "O caminho do banco de dados de origem está vazio."));
    QCOMPARE(dialogos_.caixas[1].texto, QStringLiteral("A separação terminou com erros nas filiais: 00, 01, 02, 03."));
    VerificaRestaurada();
    for (const QString& caminho : filiais_) {
        TestConnection b(caminho);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS")).toInt(), 0);
    }
}

void TestTelaPrincipal::mensagensComACausa_data()
{
    // Where the cause is put ("origem", "filial01".., or nowhere), how it is made (MakeUnusableDatabase,
    // or one of the causes below), what the boxes say (our advice first, the engine's own text last),
    // in how many boxes of the run, and the branches the run then names as failed.
    QTest::addColumn<QString>("onde");
    QTest::addColumn<QString>("causa");
    QTest::addColumn<QStringList>("partes");
    QTest::addColumn<int>("vezes");
    QTest::addColumn<QString>("comErro");
    const QString naoEBanco = QStringLiteral("não é um banco de dados Firebird");
    QTest::newRow("branch: not a database") << "filial01" << "texto" << QStringList{naoEBanco, "is not a valid database"} << 1 << "01";
    QTest::newRow("branch: empty file") << "filial01" << "vazio" << QStringList{naoEBanco, "File size is less than expected"} << 1
                                        << "01";
    QTest::newRow("branch: older on-disk structure")
        << "filial01" << "ods11"
        << QStringList{"foi feito pelo Firebird 2.5 (estrutura em disco 11.2)", "com o gbak dessa versão e restaure-a com o gbak do Firebird 3",
                       "unsupported on-disk structure"}
        << 1 << "01";
    QTest::newRow("branch: server that does not answer")
        << "filial01" << "porta"
        << QStringList{"O servidor Firebird de localhost/1 não respondeu (espera máxima de 15 s)", "Unable to complete network request"} << 1
        << "01";
    QTest::newRow("branch: missing file") << "filial01" << "falta" << QStringList{"não existe. Confira o caminho", "No such file or directory"}
                                          << 1 << "01";
    QTest::newRow("branch: in use by another connection")
        << "filial03" << "emUso" << QStringList{"O banco de dados está em uso por outra conexão.", "update conflicts with concurrent update"}
        << 1
        << "03";
    QTest::newRow("branch: held by a server that refuses the login")
        << "filial01" << "servidor"
        << QStringList{"está aberto por um servidor Firebird desta máquina", "informe o banco como localhost:",
                       "Database already opened with engine instance"}
        << 1 << "01";
    QTest::newRow("branch: wrong password through a server")
        << "filial02" << "senha"
        << QStringList{"O servidor recusou o usuário ou a senha.", "ISC_USER e ISC_PASSWORD", "Your user name and password are not defined"}
        << 1 << "02";
    QTest::newRow("source: SQL dialect 3")
        << "origem" << "dialeto3"
        << QStringList{"Não foi possível se conectar ao banco de origem.",
                       "O banco de dados da empresa deve estar no dialeto SQL 1; este arquivo está no dialeto 3."}
        << 1 << "00, 01, 02, 03";
    QTest::newRow("source: not a database") << "origem" << "texto"
                                            << QStringList{"Não foi possível se conectar ao banco de origem.", naoEBanco,
                                                           "is not a valid database"}
                                            << 1 << "00, 01, 02, 03";
    QTest::newRow("source: no permission") << "origem" << "semPermissao"
                                           << QStringList{"Sem permissão para ler e gravar o arquivo", "Permission denied"} << 1
                                           << "00, 01, 02, 03";
    // Each branch spools the source's rows in turn, and each meets the full folder.
    QTest::newRow("temporary folder full") << "" << "tmpfs"
                                           << QStringList{"A pasta temporária", "encheu", "No space left on device", "TMPDIR",
                                                          "Temporary file of a query ("}
                                           << 4 << "00, 01, 02, 03";
}

// Each cause the operator can meet in the window, from a real cause: the source or a branch picked (or
// typed) through its "Abrir", then "Separar". The box names the cause and the fix, with the engine's
// own text after ours; a source that cannot be used is said once and no branch is touched; a branch
// that cannot be used is left as it was while the others are separated.
void TestTelaPrincipal::mensagensComACausa()
{
    QFETCH(QString, onde);
    QFETCH(QString, causa);
    QFETCH(QStringList, partes);
    QFETCH(int, vezes);
    QFETCH(QString, comErro);
    PreparaArquivos();
    QStringList escolhas = QStringList{origem_} + filiais_;  // source, then branches 00 to 03
    const int posicao = onde == u"origem" ? 0 : onde.isEmpty() ? -1 : int(kFiliais.indexOf(onde.right(2))) + 1;

    // The cause, part one: files, servers and other connections.
    std::optional<LoopbackServer> servidor;
    std::optional<TestConnection> outra;
    QString caminhoCausa;
    if (causa == u"servidor" || causa == u"senha") {
        servidor.emplace();
        if (!servidor->Available())
            QSKIP(qPrintable(servidor->Reason()));
        if (causa == u"servidor")
            outra.emplace(LoopbackServer::Address(filiais_[1]));  // the server holds the file
        else
            escolhas[posicao] = LoopbackServer::Address(escolhas[posicao]);
    } else if (causa == u"emUso") {
        outra.emplace(escolhas[posicao]);
        outra->ExecCommit(QStringLiteral("INSERT INTO FORNECE (CODFORNEC, RAZAOSOCIAL) VALUES ('F99', 'ANTIGO')"));
        outra->Exec(QStringLiteral("UPDATE FORNECE SET RAZAOSOCIAL = 'OUTRO'"));  // uncommitted: its row is locked
        qputenv("VELMORA_ESPERA_BLOQUEIO", "1");  // the run gives the row up after the shortest lock wait
    } else if (causa == u"semPermissao") {
        caminhoCausa = origem_;
        QVERIFY(QFile::setPermissions(caminhoCausa, QFileDevice::Permissions()));
    } else if (causa == u"tmpfs") {
        TestConnection s(origem_);
        InsertManyClients(s, 3000);
        s.Commit();
    } else {
        escolhas[posicao] = MakeUnusableDatabase(causa, dir_->Path(QStringLiteral("CAUSA.FB")), filiais_[1]);
        if (causa != u"porta")
            caminhoCausa = escolhas[posicao];
    }
    const QByteArray conteudoCausa = caminhoCausa.isEmpty() ? QByteArray() : FileContents(caminhoCausa);
    std::array<QByteArray, 4> bytesAntes;
    std::array<QStringList, 4> filiaisAntes;
    for (int i = 0; i < 4; ++i) {
        {
            // The file the server holds is read through it: a plain path would reach a server only on
            // Firebird's usual port, and the tests' server may listen on another.
            TestConnection b(outra && causa == u"servidor" && i == 1 ? LoopbackServer::Address(filiais_[i]) : filiais_[i]);
            filiaisAntes[i] = BranchDump(b);
        }
        bytesAntes[i] = FileContents(filiais_[i]);  // after the attach, which has its own bookkeeping
    }

    // Part two: what changes this process's surroundings, undone at the end of the row.
    const QByteArray senha = qgetenv("ISC_PASSWORD");
    const auto restauraSenha = qScopeGuard([&] { qputenv("ISC_PASSWORD", senha); });
    if (servidor) {
        qputenv("ISC_PASSWORD", "senha-errada");
        RecriaJanela();  // the window reads its login when it opens
    }
    const QByteArray tmpdir = qgetenv("TMPDIR");
    const auto restauraTmpdir = qScopeGuard([&] { qputenv("TMPDIR", tmpdir); });
    struct Desmonta {
        QByteArray pasta;
        ~Desmonta()
        {
            if (!pasta.isEmpty())
                ::umount(pasta.constData());
        }
    } desmonta;
    if (causa == u"tmpfs") {
        const QString pasta = dir_->Path(QStringLiteral("tmp-pequena"));
        QVERIFY(QDir().mkpath(pasta));
        if (::mount("tmpfs", QFile::encodeName(pasta).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("a small tmpfs cannot be mounted here (it needs root)");
        desmonta.pasta = QFile::encodeName(pasta);
        qputenv("TMPDIR", desmonta.pasta);
        partes.first() += u' ' + pasta;
    }
    std::optional<SemSuperarPermissoes> semPermissao;
    if (causa == u"semPermissao") {
        semPermissao.emplace();
        if (QFile(caminhoCausa).open(QIODevice::ReadOnly))
            QSKIP("this user may read a file whose permissions forbid it (root whose privileges could not be set aside)");
    }

    dialogos_.respostas = escolhas;
    for (const char* botao : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial01", "btnAbrirFilial02", "btnAbrirFilial03"})
        QTest::mouseClick(Controle<QPushButton>(QString::fromLatin1(botao)), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);  // the picks' checks, on threads of their own
    QVERIFY(dialogos_.respostas.isEmpty());
    for (const char* grupo : {"chkFornecedores", "chkClientes"})
        Controle<QCheckBox>(QString::fromLatin1(grupo))->setChecked(true);
    const size_t escolhidas = dialogos_.caixas.size();  // a source that cannot be opened is said at its pick too
    Separa();
    semPermissao.reset();
    VerificaRestaurada();

    const QStringList textos = dialogos_.Textos();
    const QStringList daSeparacao = textos.mid(qsizetype(escolhidas));
    QCOMPARE(daSeparacao.size(), vezes + 1);
    QCOMPARE(daSeparacao.filter(partes.first()).size(), vezes);
    QCOMPARE(daSeparacao.last(), QStringLiteral("A separação terminou com erros nas filiais: %1.").arg(comErro));
    for (const QString& texto : textos.filter(partes.first())) {
        qsizetype depois = 0;  // each part after the one before: ours first, the engine's own text last
        for (const QString& parte : partes) {
            depois = texto.indexOf(parte, depois);
            QVERIFY2(depois >= 0, qPrintable(parte + QStringLiteral(" ? ") + texto));
        }
    }

    qputenv("ISC_PASSWORD", senha);
    outra.reset();
    // The cause looked at, never changed (a database the engine could attach keeps every page but its
    // own bookkeeping of attachments and transactions).
    if (!caminhoCausa.isEmpty()) {
        QCOMPARE(QFile::exists(caminhoCausa), causa != u"falta");
        if (const QByteArray depois = FileContents(caminhoCausa); depois != conteudoCausa)
            for (int tipo : ChangedPageTypes(conteudoCausa, depois))
                QVERIFY2(tipo == 1 || tipo == 3, qPrintable(QStringLiteral("a page of type %1 changed").arg(tipo)));
    }
    for (int i = 0; i < 4; ++i) {
        if (onde == u"origem")  // not even opened
            QCOMPARE(FileContents(filiais_[i]), bytesAntes[i]);
        TestConnection b(filiais_[i]);
        if (comErro.contains(kFiliais[i]))
            QCOMPARE(BranchDump(b), filiaisAntes[i]);
        else
            QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
    }
}

void TestTelaPrincipal::duranteASeparacao()
{
    PreparaArquivos();
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);

    // Looks at the window each time the run lets it handle its messages.
    auto* barra = Controle<TBarraProgresso>(QStringLiteral("Barra"));
    auto* info = Controle<TRotulo>(QStringLiteral("lblInfo"));
    auto* filial = Controle<TRotulo>(QStringLiteral("lblFilial"));
    struct Visto {
        bool ativo = false;
        QString filial;
        QString info;
        int progresso = 0;
    };
    QList<Visto> vistos{Visto{}};  // as the window stands before the run
    bool capturada = false;
    // Each picture of the run, once the window has taken it.
    auto* execucao = janela_->findChild<TExecucaoJanela*>();
    QVERIFY(execucao);
    const QMetaObject::Connection olheiro = connect(execucao, &TExecucaoJanela::progresso, this, [&] {
        if (!janela_->Separando())
            return;
        bool algumAtivo = false;
        for (const char* nome : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial03", "btnConverter", "btnSair", "gbxTabelasConverter",
                                 "chkClientes"})
            algumAtivo |= Controle(QString::fromLatin1(nome))->isEnabled();
        vistos << Visto{algumAtivo, filial->text(), info->text(), barra->Progress()};
        if (!capturada && barra->Progress() >= 10 && info->text().startsWith(QStringLiteral("Separando Fornecedores"))) {
            capturada = true;
            QVERIFY(janela_->grab().toImage().save(PastaCapturas() + QStringLiteral("/telaprincipal-separando.png")));
        }
    });
    // Count the gauge's repaints while the run goes on.
    struct ContaPinturas : QObject {
        TFPrincipal* janela;
        int pinturas = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && janela->Separando())
                ++pinturas;
            return false;
        }
    } contador;
    contador.janela = janela_.get();
    barra->installEventFilter(&contador);

    Separa();
    disconnect(olheiro);
    barra->removeEventFilter(&contador);

    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    QVERIFY(!vistos.isEmpty());
    QVERIFY(janela_->isVisible());
    QVERIFY(capturada);
    QVERIFY(contador.pinturas > 0);
    QStringList filiaisVistas;
    QStringList contagem;
    for (const Visto& v : vistos) {
        QVERIFY(!v.ativo);
        if (!filiaisVistas.contains(v.filial))
            filiaisVistas << v.filial;
        // branch 00 is followed from its start (the others run beside it and may be done when shown)
        if (v.filial == u"FILIAL 00" && v.info.startsWith(QStringLiteral("Separando Fornecedores - Registro ")))
            contagem << v.info;
    }
    // each branch is named before it is connected
    QCOMPARE(filiaisVistas, (QStringList{"", "FILIAL 00", "FILIAL 01", "FILIAL 02", "FILIAL 03"}));
    // the label counts the rows, the gauge follows
    QVERIFY(contagem.contains(QStringLiteral("Separando Fornecedores - Registro 1 de 40")));
    QVERIFY(contagem.contains(QStringLiteral("Separando Fornecedores - Registro 40 de 40")));
    VerificaRestaurada();
}

void TestTelaPrincipal::entreFiliais()
{
    PreparaArquivos();
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);
    Controle<QCheckBox>(QStringLiteral("chkProdutos"))->setChecked(true);

    // What is on screen: each of the three as it was last painted. A state is noted at every paint.
    auto* barra = Controle<TBarraProgresso>(QStringLiteral("Barra"));
    auto* info = Controle<TRotulo>(QStringLiteral("lblInfo"));
    auto* filial = Controle<TRotulo>(QStringLiteral("lblFilial"));
    struct Tela {
        QString filial;
        QString info;
        int percentual = 0;
    };
    struct Pintor : QObject {
        TFPrincipal* janela;
        TBarraProgresso* barra;
        TRotulo* info;
        TRotulo* filial;
        Tela tela;
        QList<Tela> vistas;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() != QEvent::Paint || !janela->Separando())
                return false;
            if (o == barra)
                tela.percentual = barra->PercentDone();
            else if (o == info)
                tela.info = info->text();
            else if (o == filial)
                tela.filial = filial->text();
            vistas << tela;
            return false;
        }
    } pintor;
    pintor.janela = janela_.get();
    pintor.barra = barra;
    pintor.info = info;
    pintor.filial = filial;
    pintor.vistas << pintor.tela;  // as the window stands before the run
    for (QWidget* w : std::initializer_list<QWidget*>{barra, info, filial})
        w->installEventFilter(&pintor);

    Separa();
    for (QWidget* w : std::initializer_list<QWidget*>{barra, info, filial})
        w->removeEventFilter(&pintor);
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});

    // Where the screen goes from one branch to the next, it shows nothing of the branch before: the
    // last picture of a branch and the first of the next have an empty status and an empty gauge.
    QStringList mudancas;
    for (qsizetype i = 1; i < pintor.vistas.size(); ++i) {
        const Tela& antes = pintor.vistas[i - 1];
        const Tela& depois = pintor.vistas[i];
        if (antes.filial == depois.filial)
            continue;
        mudancas << antes.filial + QStringLiteral(" > ") + depois.filial;
        for (const Tela& t : {antes, depois}) {
            QVERIFY2(t.info.isEmpty(), qPrintable(mudancas.last() + QStringLiteral(": ") + t.info));
            QCOMPARE(t.percentual, 0);
        }
    }
    // and the run ends with no branch named, before its last message
    QCOMPARE(mudancas, (QStringList{" > FILIAL 00", "FILIAL 00 > FILIAL 01", "FILIAL 01 > FILIAL 02", "FILIAL 02 > FILIAL 03", "FILIAL 03 > "}));
    // Between the rows of two tables the window is painted too: after the suppliers' last row and
    // before the products' first, while the products' tables are emptied, it shows an empty status.
    bool vazioEntreTabelas = false;
    bool fornecedores = false;
    for (const Tela& t : pintor.vistas) {
        if (t.filial != u"FILIAL 00")  // followed from its start
            continue;
        if (t.info.startsWith(QStringLiteral("Separando Fornecedores")))
            fornecedores = true;
        else if (t.info.startsWith(QStringLiteral("Separando Produtos")))
            break;
        else if (fornecedores && t.info.isEmpty())
            vazioEntreTabelas = true;
    }
    QVERIFY(vazioEntreTabelas);
    VerificaRestaurada();
}

void TestTelaPrincipal::fecharDuranteASeparacao()
{
    PreparaArquivos();
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);

    // The operator asks twice to close the window while branch 00 is on screen.
    int pedidos = 0;
    bool abertaDuranteARun = true;
    QTimer olheiro;
    olheiro.setInterval(0);
    connect(&olheiro, &QTimer::timeout, this, [&] {
        if (!janela_->Separando())
            return;
        abertaDuranteARun &= janela_->isVisible();
        if (pedidos < 2 && Controle<TRotulo>(QStringLiteral("lblFilial"))->text() == u"FILIAL 00") {
            ++pedidos;
            janela_->close();
        }
    });
    olheiro.start();
    Separa();
    olheiro.stop();

    QCOMPARE(pedidos, 2);
    QVERIFY(abertaDuranteARun);
    // One box about it, shown during branch 00; the run went on to its end.
    QCOMPARE(dialogos_.Textos(), (QStringList{TFPrincipal::kFechaAoTerminar, kSucesso}));
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtInformation);
    QCOMPARE(dialogos_.caixas[0].filial, QStringLiteral("FILIAL 00"));
    for (int i = 0; i < 4; ++i) {
        TestConnection b(filiais_[i]);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
    }
    // Then the window closes by itself, with no database left attached.
    QTRY_VERIFY(!janela_->isVisible());
    QVERIFY(!janela_->Separando());
    for (const QString& arquivo : QStringList{origem_} + filiais_)
        QVERIFY2(LivreParaOutroProcesso(arquivo), qPrintable(arquivo));
    QCOMPARE(dialogos_.caixas.size(), size_t(2));

    // A run that nobody asked to close leaves the window open.
    janela_->show();
    QVERIFY(QTest::qWaitForWindowExposed(janela_.get()));
    dialogos_.caixas.clear();
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    QTest::qWait(50);
    QVERIFY(janela_->isVisible());
}

void TestTelaPrincipal::logQueNaoGrava_data()
{
    QTest::addColumn<QString>("causa");
    QTest::newRow("folder taken by a file") << QStringLiteral("pasta");
    QTest::newRow("log is a link") << QStringLiteral("link");
}

void TestTelaPrincipal::logQueNaoGrava()
{
    QFETCH(QString, causa);
    PreparaArquivos();
    // The log cannot be written, not even by root: its folder is a file, or its name a link.
    const QString dados = dir_->Path(QStringLiteral("dados"));
    QVERIFY(QDir().mkpath(dados));
    if (causa == u"pasta") {
        QFile ocupa(dados + QStringLiteral("/Velmora"));
        QVERIFY(ocupa.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(dados + QStringLiteral("/Velmora")));
        QVERIFY(QFile::link(dir_->Path(QStringLiteral("outro.jsonl")), dados + QStringLiteral("/Velmora/separacoes.jsonl")));
    }
    const QByteArray antes = qgetenv("XDG_DATA_HOME");
    const auto restaura = qScopeGuard([&] { qputenv("XDG_DATA_HOME", antes); });
    qputenv("XDG_DATA_HOME", dados.toLocal8Bit());
    QStringList filiaisAntes;
    for (const QString& f : filiais_) {
        TestConnection b(f);
        filiaisAntes << BranchDump(b);
    }
    EscolheTudo();
    Separa();

    // One box, before anything is written: a run that cannot record what it did does nothing.
    QCOMPARE(dialogos_.caixas.size(), size_t(1));
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtError);
    QVERIFY2(dialogos_.caixas[0].texto.contains(dados + QStringLiteral("/Velmora")) &&
                 dialogos_.caixas[0].texto.endsWith(QStringLiteral("A separação não foi feita: nada foi gravado.")),
             qPrintable(dialogos_.caixas[0].texto));
    VerificaRestaurada();
    QStringList filiaisDepois;
    for (const QString& f : filiais_) {
        TestConnection b(f);
        filiaisDepois << BranchDump(b);
    }
    QCOMPARE(filiaisDepois, filiaisAntes);
    QVERIFY(!QFile::exists(dir_->Path(QStringLiteral("outro.jsonl"))));
}

void TestTelaPrincipal::arquivosDemoPrivados_data()
{
    QTest::addColumn<int>("mascara");
    QTest::newRow("umask 022") << 0022;
    QTest::newRow("umask 077") << 0077;
}

// The demo databases are 0600 whatever the umask (the engine makes its files 0660), and nothing
// of their making is left beside them.
void TestTelaPrincipal::arquivosDemoPrivados()
{
    QFETCH(int, mascara);
    const mode_t antes = ::umask(mode_t(mascara));
    struct Restaura {
        mode_t mascara;
        ~Restaura() { ::umask(mascara); }
    } restaura{antes};
    dir_ = std::make_unique<TestDir>();
    const QString pasta = dir_->Path(QString());
    const QStringList feitos = demo::CriaArquivosDemo(pasta);
    QCOMPARE(feitos.size(), 5);
    for (const QString& arquivo : feitos) {
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(arquivo).constData(), &info) == 0);
        QVERIFY2((info.st_mode & 07777) == 0600, qPrintable(QStringLiteral("%1: %2").arg(arquivo).arg(info.st_mode & 07777, 0, 8)));
    }
    QCOMPARE(QDir(pasta).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 5);
}

void TestTelaPrincipal::arquivosDemo()
{
    // The files the run command puts next to the program, separated with every group ticked.
    dir_ = std::make_unique<TestDir>();
    const QString pasta = dir_->Path(QString());
    const QStringList feitos = demo::CriaArquivosDemo(pasta);
    QCOMPARE(feitos.size(), 5);
    QCOMPARE(demo::CriaArquivosDemo(pasta), QStringList());  // made once, then left alone
    QVERIFY(QDir(pasta).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());

    dialogos_.respostas = feitos;
    for (const char* botao : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial01", "btnAbrirFilial02", "btnAbrirFilial03"})
        QTest::mouseClick(Controle<QPushButton>(QString::fromLatin1(botao)), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);  // the picks' checks, on threads of their own
    for (const char* nome : {"chkClientes", "chkFornecedores", "chkProdutos", "chkContasPagar", "chkContasReceber"})
        Controle<QCheckBox>(QString::fromLatin1(nome))->setChecked(true);
    janela_->SetIntervaloMensagens(30);
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    VerificaRestaurada();

    TestConnection origem(feitos[0]);
    const int clientes = origem.Value(QStringLiteral("SELECT COUNT(*) FROM CLIENTE")).toInt();
    QVERIFY(clientes > 0);
    for (int i = 0; i < 4; ++i) {
        TestConnection b(feitos[i + 1]);
        const QString codigo = kFiliais[i];
        QCOMPARE(b.Value(QStringLiteral("SELECT FANTASIA FROM FILIAIS")).toString(),
                 origem.Value(QStringLiteral("SELECT FANTASIA FROM FILIAIS WHERE CODEMPRESA = '%1'").arg(codigo)).toString());
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM CLIENTE")).toInt(), clientes);
        const int produtos = origem.Value(QStringLiteral("SELECT COUNT(*) FROM COMPPROD WHERE CODEMPRESA = '%1'").arg(codigo)).toInt();
        QVERIFY(produtos > 0);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM PRODUTO WHERE CODPROD STARTING WITH '0'")).toInt(), produtos);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM MVGERAL")).toInt(), produtos);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM DOCUREC WHERE CODEMPRESA = '00'")).toInt(),
                 origem.Value(QStringLiteral("SELECT COUNT(*) FROM DOCUREC WHERE CODEMPRESA = '%1' AND SITUACAO IN (1, 3)").arg(codigo)).toInt());
        QVERIFY(!TriggerStates(b).values().contains(false));
    }
}

void TestTelaPrincipal::sair()
{
    QVERIFY(janela_->isVisible());
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnSair")), Qt::LeftButton);
    QVERIFY(!janela_->isVisible());
    QVERIFY(dialogos_.caixas.empty());
}

void TestTelaPrincipal::caixaAbertaNaoParaASeparacao_data()
{
    QTest::addColumn<bool>("erro");  // the box of branch 01's error; else the close request's
    QTest::newRow("close request") << false;
    QTest::newRow("error of a branch") << true;
}

// A box left open, as an operator away from the desk leaves it, holds nothing: the run goes on to its
// end under it, and a branch's error box comes up only after that branch is undone with its triggers on.
void TestTelaPrincipal::caixaAbertaNaoParaASeparacao()
{
    QFETCH(bool, erro);
    PreparaArquivos();
    QStringList antes01;
    if (erro) {
        TestConnection b(filiais_[1]);
        b.ExecCommit(QStringLiteral("ALTER TABLE FILIAIS DROP CIDADE"));
        antes01 = BranchDump(b);
    }
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);

    int abertas = 0;
    bool terminouComACaixaAberta = false;
    QStringList filial01NaCaixa;
    bool gatilhosDesligadosNaCaixa = false;
    dialogos_.aberta = [&](const DialogosGravados::Caixa&) {
        if (++abertas > 1)
            return;
        if (erro) {
            TestConnection b(filiais_[1]);
            for (bool ativo : TriggerStates(b))
                gatilhosDesligadosNaCaixa |= !ativo;
            filial01NaCaixa = BranchDump(b);
        }
        terminouComACaixaAberta = QTest::qWaitFor([&] { return !janela_->Separando(); }, 120000);
    };
    QTimer olheiro;
    olheiro.setInterval(0);
    connect(&olheiro, &QTimer::timeout, this, [&] {
        if (!erro && janela_->Separando() && janela_->isVisible() && Controle<TRotulo>(QStringLiteral("lblFilial"))->text() == u"FILIAL 00")
            janela_->close();
    });
    olheiro.start();
    Separa();
    olheiro.stop();

    QVERIFY(terminouComACaixaAberta);
    if (erro) {
        QVERIFY2(dialogos_.caixas[0].texto.startsWith(QStringLiteral("Filial 01: ") + kErroConversao), qPrintable(dialogos_.caixas[0].texto));
        QVERIFY(!gatilhosDesligadosNaCaixa);
        QCOMPARE(filial01NaCaixa, antes01);  // rolled back before its box came up
        QCOMPARE(dialogos_.Textos().last(), QStringLiteral("A separação terminou com erros nas filiais: 01."));
        QVERIFY(janela_->isVisible());
    } else {
        // Asked to close: the window went when the run ended, the box with it.
        QCOMPARE(dialogos_.Textos(), QStringList{TFPrincipal::kFechaAoTerminar});
        QVERIFY(!janela_->isVisible());
    }
    for (int i = 0; i < 4; ++i) {
        TestConnection b(filiais_[i]);
        for (bool ativo : TriggerStates(b))
            QVERIFY(ativo);
        if (!erro || i != 1)
            QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
    }
    for (const QString& arquivo : QStringList{origem_} + filiais_)
        QVERIFY2(LivreParaOutroProcesso(arquivo), qPrintable(arquivo));
}

// Each run reads the source as it is when the run starts, through a server where others write.
void TestTelaPrincipal::segundaSeparacaoLeOsDadosNovos()
{
    PreparaArquivos();
    LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    const QString origem = LoopbackServer::Address(origem_);
    dialogos_.respostas = QStringList{origem} + filiais_;
    for (const char* botao : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial01", "btnAbrirFilial02", "btnAbrirFilial03"})
        QTest::mouseClick(Controle<QPushButton>(QString::fromLatin1(botao)), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);  // the picks' checks, on threads of their own
    QVERIFY(dialogos_.caixas.empty());
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    {
        TestConnection outra(origem);
        outra.ExecCommit(QStringLiteral("UPDATE FORNECE SET RAZAOSOCIAL = 'Mudado' WHERE CODFORNEC = '7'"));
        outra.ExecCommit(QStringLiteral("INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL) VALUES ('41', '00', 'Novo')"));
    }
    dialogos_.caixas.clear();
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    for (const QString& caminho : filiais_) {
        TestConnection b(caminho);
        QCOMPARE(b.Value(QStringLiteral("SELECT RAZAOSOCIAL FROM FORNECE WHERE CODFORNEC = '7'")).toString(), QStringLiteral("Mudado"));
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 41);
    }
}

// The window's run, velmora-cli one at a time and velmora-cli side by side make the same branches.
void TestTelaPrincipal::mesmasFiliaisQueACli()
{
    std::array<SeparationFiles, 3> conjuntos;  // the window, --sequencial, side by side
    for (SeparationFiles& c : conjuntos) {
        TestConnection s(c.source);
        FillSourceSingleTables(s);
        FillSourceOneProductPerBranch(s);
        s.Commit();
    }
    dialogos_.respostas = QStringList{conjuntos[0].source};
    for (const QString& f : kFiliais)
        dialogos_.respostas << conjuntos[0].Branch(f);
    for (const char* botao : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial01", "btnAbrirFilial02", "btnAbrirFilial03"})
        QTest::mouseClick(Controle<QPushButton>(QString::fromLatin1(botao)), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);  // the picks' checks, on threads of their own
    for (const char* nome : {"chkClientes", "chkFornecedores", "chkProdutos", "chkContasPagar", "chkContasReceber"})
        Controle<QCheckBox>(QString::fromLatin1(nome))->setChecked(true);
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});

    for (size_t c = 1; c < conjuntos.size(); ++c) {
        QStringList args{QStringLiteral("--origem"), conjuntos[c].source, QStringLiteral("--clientes"), QStringLiteral("--fornecedores"),
                         QStringLiteral("--produtos"), QStringLiteral("--contas-pagar"), QStringLiteral("--contas-receber")};
        if (c == 1)
            args << QStringLiteral("--sequencial");
        for (const QString& f : kFiliais)
            args << QStringLiteral("--filial") + f << conjuntos[c].Branch(f);
        QProcess cli;
        cli.start(QStringLiteral(VELMORA_CLI), args);
        QVERIFY(cli.waitForFinished(120000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        QCOMPARE(AllBranchesDump(conjuntos[c]), AllBranchesDump(conjuntos[0]));
    }
}

void TestTelaPrincipal::IniciaJanelaFilha(QProcess& filha, const QStringList& ambiente)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_TESTE_JANELA"), (QStringList{origem_} + filiais_).join(u'|'));
    for (const QString& par : ambiente)
        env.insert(par.section(u'=', 0, 0), par.section(u'=', 1));
    filha.setProcessEnvironment(env);
    filha.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(filha.waitForStarted(10000));
}

void TestTelaPrincipal::sinalDuranteASeparacao_data()
{
    QTest::addColumn<int>("sinal");
    QTest::addColumn<int>("saida");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
}

// A signal while branch 02 is written, the others (beside it) done: that branch is rolled back with its
// triggers on and no entry left in the journal, the others stay separated, the window closes and the
// program ends with 128 + the signal's number.
void TestTelaPrincipal::sinalDuranteASeparacao()
{
    QFETCH(int, sinal);
    QFETCH(int, saida);
    PreparaArquivos();
    std::array<QStringList, 4> antes;
    for (int i = 0; i < 4; ++i) {
        TestConnection b(filiais_[i]);
        antes[i] = BranchDump(b);
    }
    const QString marca = dir_->Path(QStringLiteral("pausa"));
    QProcess filha;
    IniciaJanelaFilha(filha, {QStringLiteral("VELMORA_TESTE_PAUSA=02:5:") + marca});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marca) || filha.state() == QProcess::NotRunning, 120000);
    QVERIFY2(QFile::exists(marca), filha.readAllStandardError().constData());
    // The branches beside 02 have ended when they let their files go.
    for (int i : {0, 1, 3})
        QTRY_VERIFY_WITH_TIMEOUT(LivreParaOutroProcesso(filiais_[i]), 60000);
    QVERIFY(::kill(pid_t(filha.processId()), sinal) == 0);
    QVERIFY(filha.waitForFinished(30000));
    QCOMPARE(filha.exitStatus(), QProcess::NormalExit);
    QCOMPARE(filha.exitCode(), saida);

    for (int i = 0; i < 4; ++i) {
        TestConnection b(filiais_[i]);
        for (bool ativo : TriggerStates(b))
            QVERIFY(ativo);
        if (i == 2)
            QCOMPARE(BranchDump(b), antes[i]);
        else
            QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
    }
    for (const TDiarioTriggers::TEntrada& entrada : TDiarioTriggers().Entradas())
        QVERIFY2(!filiais_.contains(entrada.banco), qPrintable(entrada.banco));
    for (const QString& arquivo : QStringList{origem_} + filiais_)
        QVERIFY2(LivreParaOutroProcesso(arquivo), qPrintable(arquivo));
}

// The window closed by the window manager during a run, its real box open: the program goes on to
// the run's end and then ends, box and all.
void TestTelaPrincipal::fecharDuranteASeparacaoEncerraOProcesso()
{
    PreparaArquivos();
    QProcess filha;
    IniciaJanelaFilha(filha, {QStringLiteral("VELMORA_TESTE_FECHAR=1")});
    QVERIFY(filha.waitForFinished(120000));
    const QString caixas = QString::fromUtf8(filha.readAllStandardOutput());
    QCOMPARE(filha.exitStatus(), QProcess::NormalExit);
    QCOMPARE(filha.exitCode(), 0);
    QVERIFY2(caixas.contains(TFPrincipal::kFechaAoTerminar), qPrintable(caixas));
    for (const QString& caminho : filiais_) {
        TestConnection b(caminho);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
        for (bool ativo : TriggerStates(b))
            QVERIFY(ativo);
    }
}

namespace {

// The window as the program runs it, for the tests that need a process of their own: the signal
// handlers, real message boxes (offscreen), the pickers answered from VELMORA_TESTE_JANELA (source and
// branches joined by '|'), the suppliers ticked and "Separar" pressed. VELMORA_TESTE_FECHAR asks to
// close the window once branch 00 is on screen. Each box's text also goes to standard output.
int JanelaFilha(int argc, char** argv)
{
    QApplication aplicacao(argc, argv);
    DialogosDaJanelaFilha dialogos(qEnvironmentVariable("VELMORA_TESTE_JANELA").split(u'|'));
    TFPrincipal janela(&dialogos);
    TSinaisJanela sinais(janela);
    // VELMORA_TESTE_CADA_LINHA: every row's picture is shown (a reader then finds the row paused at).
    if (qEnvironmentVariableIsSet("VELMORA_TESTE_CADA_LINHA"))
        janela.SetIntervaloMensagens(0);
    janela.show();
    EscolheTudoComFornecedores(janela);
    QTimer fechar;
    if (qEnvironmentVariableIsSet("VELMORA_TESTE_FECHAR")) {
        QObject::connect(&fechar, &QTimer::timeout, &janela, [&] {
            if (janela.findChild<TRotulo*>(QStringLiteral("lblFilial"))->text() == u"FILIAL 00") {
                fechar.stop();
                janela.close();
            }
        });
        fechar.start(0);
    }
    QTimer::singleShot(0, &janela, [&] { janela.btnConverterClick(nullptr); });
    const int codigo = aplicacao.exec();
    return FimDaJanela(janela, codigo);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("VELMORA_TESTE_JANELA"))
        return JanelaFilha(argc, argv);
    // pastaDosSeletores as another user: the pickers' first folder for the program folder given.
    if (qEnvironmentVariableIsSet("VELMORA_TESTE_PASTA_SELETORES")) {
        QCoreApplication aplicacao(argc, argv);
        std::fputs(qPrintable(PastaInicialDosSeletores(qEnvironmentVariable("VELMORA_TESTE_PASTA_SELETORES")) + u'\n'), stdout);
        return 0;
    }
    QApplication aplicacao(argc, argv);
    aplicacao.setAttribute(Qt::AA_Use96Dpi, true);
    TestTelaPrincipal teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&teste, argc, argv);
}
#include "tst_telaprincipal.moc"
