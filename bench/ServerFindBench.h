#pragma once

#include <QString>
#include <QTextStream>

class ThrowawayServer;

// Finding on the server: the Skiptracing table filled with `cards` cards of random words, then
// the first 50 results after the last keystroke for random words beside a held libpq
// connection running the bare trigram query, the grid's prefix jump beside the bare b-tree
// query, and the index's size beside the text it indexes. False, with the reason, on a
// failure or on results that differ from the floor's.
bool serverFindBench(ThrowawayServer &server, qint64 cards, QTextStream &out, QString *why);
