#pragma once

#include "PgCardFile.h"
#include "PgSetupSql.h"

#include <QString>

// Setting up a card file on the server, and bringing one set up by an older version up to
// this one's (ServerCardFile::create()): who runs it, what is there, what the card file
// lacks, in one transaction; then the text of cards without a fold is folded for finding.
class ServerSetup : public StoreError
{
public:
    static Error create(const QString &conninfo, QString *message, QString *schema);

    // Opens a connection for the tools, with the program's own limits; the reason for a
    // failure goes to *message.
    static Error openTool(PgCardFile *server, const QString &conninfo, QString *message);
    // Runs statements without values for the tools.
    static Error runTool(PgCardFile *server, const QString &sql, QString *message);

private:
    // Folds the cards that have no folded text, counting them in *folded.
    static Error foldUnfolded(
        PgConnection &db, const PgSetupSql::Names &names, qint64 *folded, QString *message);
};
