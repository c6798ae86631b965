// velmora-demo [folder]: makes the demo database files in the folder given, or else in this program's
// own folder, where the window's file pickers open. Files already there are left as they are.
#include "ArquivosDemo.h"
#include "Errors.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication aplicacao(argc, argv);
    if (argc > 2) {
        std::fprintf(stderr, "usage: velmora-demo [folder]\n");
        return 2;
    }
    const QString pasta = argc == 2 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath();
    try {
        const QStringList feitos = demo::CriaArquivosDemo(pasta);
        for (const QString& arquivo : feitos)
            std::printf("velmora-demo: made %s\n", qUtf8Printable(arquivo));
        if (feitos.isEmpty())
            std::printf("velmora-demo: the demo files are already in %s\n", qUtf8Printable(pasta));
    } catch (const std::exception& erro) {
        std::fprintf(stderr, "velmora-demo: %s\n", qUtf8Printable(MessageOf(erro)));
        return 1;
    }
    return 0;
}
