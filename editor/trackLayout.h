#pragma once

#include <set>
#include <string>
#include <vector>

class TrackStore;

// The order and grouping of the editor's columns. A track named
// "group:name" belongs to "group" (up to the first colon); tracks without a
// group name share the unnamed group, which has no header and does not fold.
// Groups keep the order in which their first track arrived, and tracks keep
// the store's order within their group, so a group's columns stand together
// however the demo interleaves its requests.
//
// A position is a track's place in that order; the store's index is what
// the tracks themselves are known by. A folded group is one column.
class TrackLayout {
public:
    struct Group {
        std::string name;  // "" for the unnamed group
        int first, last;  // positions, inclusive
        bool folded;
    };
    struct Column {
        int group;  // index into groups()
        int first, last;  // positions, inclusive; one track unless folded
        bool folded;
    };

    // Takes in the tracks the store gained since the last call.
    void update(const TrackStore& store);

    int size() const { return static_cast<int>(order.size()); }
    int trackAt(int position) const { return order[position]; }
    int positionOf(int track) const { return positions[track]; }
    // What the header shows under the group: the name after the group's colon.
    const std::string& shortName(int position) const { return shortNames[order[position]]; }

    const std::vector<Group>& groups() const { return groupList; }
    int groupOf(int position) const { return groupOfTrack[order[position]]; }
    bool hasNamedGroups() const;

    const std::vector<Column>& columns() const { return columnList; }
    int columnOf(int position) const { return columnOfPosition[position]; }

    // Folds or unfolds one named group; false for the unnamed one.
    bool toggleFold(int group);
    // Folds every named group, or unfolds them all when all are folded already.
    void toggleFoldAll();
    void unfold(int group);
    // The folded groups by name, kept even for groups that have no track yet.
    const std::set<std::string>& foldedNames() const { return folded; }
    void setFolded(std::set<std::string> names);

private:
    void arrange();

    std::vector<std::string> names;  // by store index
    std::vector<std::string> shortNames;  // by store index
    std::vector<int> groupOfTrack;  // by store index
    std::vector<int> order;  // position -> store index
    std::vector<int> positions;  // store index -> position
    std::vector<Group> groupList;
    std::vector<Column> columnList;
    std::vector<int> columnOfPosition;
    std::set<std::string> folded;
};
