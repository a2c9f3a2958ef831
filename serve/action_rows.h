#pragma once
// The journal's row of an action someone took on a machine's programs or sends: a release or
// a rejection of a program held for review, a send paused, resumed or cancelled. Each is one
// row, done as it is written, naming who took it, so that the journal tells who did what to
// the programs a machine is given, beside the transfers.

#include <functional>
#include <memory>
#include <string>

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
    ActionRows(journal::StorePlace place, std::string server, std::function<void(const std::string&)> tell);
    ~ActionRows();

    void Write(const TakenAction& action);

private:
    journal::StorePlace place_;
    std::string server_;
    std::function<void(const std::string&)> tell_;
    std::unique_ptr<journal::Store> store_;
    bool told_ = false;
};

}  // namespace kald::serve
