// Build step: leaves a fresh card file with the three empty tables where there is none. With
// --server, sets up the office's card file on a PostgreSQL server instead, prints the role a
// clerk needs, and copies an existing card file onto the server.
#include "CardFileOpening.h"
#include "RecordStore.h"
#include "ServerCardFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

namespace {

int usage(QTextStream &err, int status = 2)
{
    err << "usage: trovask-mkdb PATH/orvel1.mdb\n"
           "       trovask-mkdb --server CONNINFO                  set up the card file on a "
           "server\n"
           "       trovask-mkdb --server CONNINFO --copy orvel1.mdb  copy a card file onto it\n"
           "       trovask-mkdb --clerk-role [ROLE]                print the SQL for a clerk's "
           "role and an auditor's\n";
    return status;
}

int server(const QStringList &args, QTextStream &out, QTextStream &err)
{
    QString conninfo;
    QString message;
    if (ServerCardFile::checkConnectionString(args.at(2), &conninfo, &message)) {
        err << "trovask-mkdb: " << message << '\n';
        return 2;
    }
    if (args.size() == 3) {
        QString schema;
        if (const int error = ServerCardFile::create(conninfo, &message, &schema)) {
            err << "trovask-mkdb: " << RecordStore::errorText(error) << ' ' << message << '\n';
            return 1;
        }
        if (!message.isEmpty())
            out << "-- " << message << ".\n";
        out << "-- The card file is set up. A clerk's role and an auditor's, to be run as the\n"
               "-- server's superuser in the card file's database:\n"
            << ServerCardFile::clerkRoleSql(QStringLiteral("trovask_clerk"), schema);
        return 0;
    }
    if (args.size() != 5 || args.at(3) != QLatin1String("--copy"))
        return usage(err);
    if (const int error = CardFileOpening::copyToServer(args.at(4), conninfo, &message)) {
        err << "trovask-mkdb: " << RecordStore::errorText(error) << ' ' << message << '\n';
        return 1;
    }
    out << "Copied " << args.at(4) << " onto the server; every table's row count checked.\n";
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() >= 3 && args.at(1) == QLatin1String("--server"))
        return server(args, out, err);
    if (args.size() == 2 && args.at(1) == QLatin1String("--help"))
        return usage(out, 0);
    if ((args.size() == 2 || args.size() == 3) && args.at(1) == QLatin1String("--clerk-role")) {
        out << ServerCardFile::clerkRoleSql(
            args.size() == 3 ? args.at(2) : QStringLiteral("trovask_clerk"));
        return 0;
    }
    if (args.size() != 2 || args.at(1).startsWith(QLatin1String("--")))
        return usage(err);
    const QString path = args.at(1);
    // An existing file, even an empty or foreign one, is the user's: never touched.
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
        return 0;
    QString message;
    // A file that appeared meanwhile is left alone all the same.
    if (!CardFileOpening::createFile(path, &message) && !QFileInfo::exists(path)) {
        err << "trovask-mkdb: " << path << ": " << message << '\n';
        return 1;
    }
    return 0;
}
