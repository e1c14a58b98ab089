// Writes the scripted example projects: example_project SCRIPTS_DIR OUT_DIR (the build's
// example_projects target writes them into examples/).
#include "exampleProjects.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: example_project SCRIPTS_DIR OUT_DIR\n");
        return 2;
    }
    return WriteExampleProjects(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
