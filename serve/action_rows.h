#pragma once
// The journal's row of an action someone took on a machine's programs or sends: a release or
// a rejection of a program held for review, a send paused, resumed or cancelled. Each is one
// row, done as it is written, naming who took it, so that the journal tells who did what to
// the programs a machine is given, beside the transfers. The rows are written on a thread of
// their own: a database out of reach holds it, never the supervisor's loop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "journal/store.h"

namespace kald::serve {

struct TakenAction {
    std::string direction;  // one of journal::kActionDirections
    std::string machine;
    std::string name;    // the program's file, "O1234.NC"; empty: not known
    std::string path;    // where it is now, absolute; empty: none
    std::string sha256;  // empty: not known
    std::string by;      // who took it

    bool operator==(const TakenAction&) const = default;
};

class ActionRows {
public:
    // place.where empty: no journal, and nothing is written. tell hears the one line for the
    // operator when the journal cannot be written.
    // tell is called on the rows' own thread.
    ActionRows(journal::StorePlace place, std::string server, std::function<void(const std::string&)> tell);
    // Writes what is still to be written first.
    ~ActionRows();
    ActionRows(const ActionRows&) = delete;
    ActionRows& operator=(const ActionRows&) = delete;

    // Returns at once; the row is written in the order taken.
    void Write(const TakenAction& action);

private:
    void Run();
    void Put(const TakenAction& action, const std::string& at);

    const journal::StorePlace place_;
    const std::string server_;
    const std::function<void(const std::string&)> tell_;
    std::unique_ptr<journal::Store> store_;  // the thread's
    bool told_ = false;                      // the thread's

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<TakenAction, std::string>> waiting_;  // each with when it was taken
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace kald::serve
