// trovask-convert: turns a Microsoft Access card file into the program's own format, keeping
// the original beside it. It runs as a child of the program, which limits its time: libmdb
// can hang or crash on a damaged file, and then only this process goes.

#include "ConvertJob.h"
#include "JetReader.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Past a file size limit a write fails with EFBIG instead of ending the process, so the
    // job can clean up and say why.
    std::signal(SIGXFSZ, SIG_IGN);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Converts an Access card file into Trovask's format; the original is kept as "
        "NAME-access.mdb beside it."));
    parser.addHelpOption();
    const QCommandLineOption tables(QStringLiteral("tables"),
        QStringLiteral("The three source tables, comma-separated."), QStringLiteral("names"));
    const QCommandLineOption fields(QStringLiteral("fields"),
        QStringLiteral("The five source fields, comma-separated."), QStringLiteral("names"));
    const QCommandLineOption bindSize(QStringLiteral("bind-size"),
        QStringLiteral("Bytes read at most for one value."), QStringLiteral("bytes"));
    parser.addOptions({ tables, fields, bindSize });
    parser.addPositionalArgument(QStringLiteral("database"), QStringLiteral("The Access file."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(ConvertUsage);

    ConvertJob job(parser.positionalArguments().constFirst());
    if (parser.isSet(tables))
        job.setSourceTables(parser.value(tables).split(QLatin1Char(',')));
    if (parser.isSet(fields))
        job.setSourceFields(parser.value(fields).split(QLatin1Char(',')));
    if (parser.isSet(bindSize)) {
        bool ok = false;
        const qulonglong size = parser.value(bindSize).toULongLong(&ok);
        if (!ok || size < JetReader::MinimumBindSize)
            parser.showHelp(ConvertUsage);
        job.setBindSize(size);
    }
    const int status = job.run();
    // The program reads the name of what failed from here.
    if (status != 0)
        std::fputs((job.detail() + QLatin1Char('\n')).toUtf8().constData(), stdout);
    return status;
}
