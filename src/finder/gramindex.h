#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct sqlite3;

namespace qx {

// The substring index beside the text rows of the finder's file: for every
// row of NOTECONTENT, the grams of its text (from every character on, the
// run of three characters, or what is left of the text before its end),
// folded the way the search's LIKE folds (ASCII letters only). A search
// looks up the grams of its words (words of one or two characters: every
// gram that begins with them) to find the few rows that can hold them, and
// those rows still go through the same LIKE, so the answer is the scan's to
// the row.
//
// The postings live in a full-text table of SQLite (NOTEGRAM) that only a
// connection with the gram tokenizer can touch. Triggers on NOTECONTENT,
// plain SQL that every connection runs, note each row whose text changed in
// NOTEGRAMPENDING together with the text its postings were made from; such
// rows are candidates of every search until the worker has brought their
// postings up to date, in the transaction that wrote them or soon after.
// However the text rows were written, a search never misses a row.
class TNoteGramIndex {
public:
    // Bumped whenever the grams or the tables change: an index of another
    // version is dropped and made anew from the text rows.
    static constexpr int kVersion = 2;

    // Makes the gram tokenizer known to the connection, then makes sure the
    // tables, triggers and version are there (creating them marks every text
    // row pending). False when the index cannot be used on this connection;
    // searches then scan.
    static bool Attach(sqlite3* db);
    // Only the tokenizer (for a connection that must touch NOTEGRAM itself).
    static bool RegisterTokenizer(sqlite3* db);

    // Brings the postings of up to `limit` pending rows up to date, inside
    // the caller's transaction; answers how many it took, or kDrainFailed
    // when SQLite refused a step. A failed drain leaves nothing behind:
    // every row it looked at is still pending with what its postings hold
    // (when SQLite rolled the caller's whole transaction back, that is gone
    // too: sqlite3_get_autocommit tells).
    static constexpr int kDrainFailed = -1;
    static int Drain(sqlite3* db, int limit);
    static std::int64_t PendingCount(sqlite3* db);
    // Whether at least `count` rows are pending (reads no more than that).
    static bool PendingAtLeast(sqlite3* db, int count);

    // The grams a search for `words` looks up (folded, as stored; one of
    // fewer than three characters stands for every gram that begins with
    // it), or nullopt when the words have none that narrows anything down:
    // empty words, a single ASCII character, a NUL character.
    static std::optional<std::vector<QByteArray>> QueryGrams(const QString& words);

    // The text rows (IDs of NOTECONTENT, ascending) that can hold `words`:
    // those whose postings hold all its grams, and every pending row. Nullopt
    // when a scan does better: no grams, or more candidates than the limit,
    // which is `minLimit` or one row in `scanShare` of the table, whichever
    // is more (0: `minLimit` alone), or, for one or two characters, more of
    // them than that in a sample of the rows.
    static std::optional<std::vector<std::int64_t>> Candidates(sqlite3* db, const QString& words, std::int64_t minLimit,
                                                               std::int64_t scanShare = 0);
};

} // namespace qx
