/*
 * Works out which tracks stand side by side and which columns they fill. update() appends new
 * tracks to the arrays held by store index and gives each a group; arrange() then rebuilds
 * everything derived from them: order, positions, group ranges and columns. The fold calls change
 * the set of folded names and go through arrange() as well. Group indices stay valid as tracks
 * arrive, since groups are only appended, but positions and columns can shift.
 */
#include "trackLayout.h"

#include <algorithm>
#include <climits>

#include "trackStore.h"

void TrackLayout::update(const TrackStore& store)
{
    // Only the counts are compared, which keeps frequent calls cheap; it relies on the store
    // adding tracks at the end and never renaming them.
    if (store.count() == static_cast<int>(names.size()))
        return;
    for (int track = static_cast<int>(names.size()); track < store.count(); ++track) {
        std::string name = store.track(track).name;
        size_t colon = name.find(':');
        // ":x" has no group name to show, so it stays with the ungrouped tracks.
        bool grouped = colon != std::string::npos && colon > 0;
        // "a:b:c" goes to group "a" with the short name "b:c".
        std::string group = grouped ? name.substr(0, colon) : "";
        shortNames.push_back(grouped ? name.substr(colon + 1) : name);
        names.push_back(std::move(name));
        auto known = std::find_if(groupList.begin(), groupList.end(), [&](const Group& g) { return g.name == group; });
        if (known == groupList.end()) {
            groupList.push_back({group, 0, -1, false});
            known = groupList.end() - 1;
        }
        groupOfTrack.push_back(static_cast<int>(known - groupList.begin()));
    }
    arrange();
}

void TrackLayout::arrange()
{
    order.resize(names.size());
    for (size_t track = 0; track < order.size(); ++track)
        order[track] = static_cast<int>(track);
    // Tracks a:x, b:y, a:z have groups 0, 1, 0, so the order becomes 0, 2, 1. The sort has to be
    // stable to keep store order within a group.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return groupOfTrack[a] < groupOfTrack[b]; });
    positions.resize(order.size());
    for (size_t position = 0; position < order.size(); ++position)
        positions[order[position]] = static_cast<int>(position);
    // These start values are always replaced below, because update() creates a group only together
    // with its first track.
    for (Group& group : groupList) {
        group.first = INT_MAX;
        group.last = -1;
    }
    for (int position = 0; position < size(); ++position) {
        Group& group = groupList[groupOfTrack[order[position]]];
        group.first = std::min(group.first, position);
        group.last = std::max(group.last, position);
    }
    columnList.clear();
    columnOfPosition.resize(order.size());
    for (int g = 0; g < static_cast<int>(groupList.size()); ++g) {
        Group& group = groupList[g];
        group.folded = !group.name.empty() && folded.count(group.name) != 0;
        if (group.folded) {
            // If a is folded in the example above, column 0 covers positions 0 to 1 and b:y
            // becomes column 1.
            columnList.push_back({g, group.first, group.last, true});
            std::fill(columnOfPosition.begin() + group.first, columnOfPosition.begin() + group.last + 1,
                      static_cast<int>(columnList.size()) - 1);
            continue;
        }
        for (int position = group.first; position <= group.last; ++position) {
            columnOfPosition[position] = static_cast<int>(columnList.size());
            columnList.push_back({g, position, position, false});
        }
    }
}

bool TrackLayout::hasNamedGroups() const
{
    return std::any_of(groupList.begin(), groupList.end(), [](const Group& g) { return !g.name.empty(); });
}

bool TrackLayout::toggleFold(int group)
{
    const std::string& name = groupList[group].name;
    if (name.empty())
        return false;
    if (!folded.erase(name))
        folded.insert(name);
    arrange();
    return true;
}

void TrackLayout::toggleFoldAll()
{
    // The unnamed group counts as folded here, or its presence would keep the named ones from ever
    // unfolding.
    bool allFolded
        = std::all_of(groupList.begin(), groupList.end(), [](const Group& g) { return g.name.empty() || g.folded; });
    for (const Group& group : groupList) {
        if (group.name.empty())
            continue;
        if (allFolded)
            folded.erase(group.name);
        else
            folded.insert(group.name);
    }
    arrange();
}

void TrackLayout::unfold(int group)
{
    if (folded.erase(groupList[group].name))
        arrange();
}

void TrackLayout::setFolded(std::set<std::string> names)
{
    // Names that match no group yet stay in the set and take effect when update() brings in such a
    // track.
    folded = std::move(names);
    arrange();
}
