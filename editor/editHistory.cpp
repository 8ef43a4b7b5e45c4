/*
 * Keeps all edits in one list that `position` splits into applied and undone: undo and redo move
 * it, and record() cuts off the undone part before appending.
 */
#include "editHistory.h"

#include <algorithm>

void EditHistory::record(Edit edit)
{
    if (edit.empty())
        return;
    edits.resize(position);
    if (savedPosition && *savedPosition > position)
        savedPosition.reset();
    edits.push_back(std::move(edit));
    ++position;
}

std::optional<Edit> EditHistory::undo()
{
    if (position == 0)
        return std::nullopt;
    Edit reverse = edits[--position];
    // The last change is undone first, so a row changed twice in one edit returns to its oldest
    // value.
    std::reverse(reverse.begin(), reverse.end());
    for (KeyChange& change : reverse)
        std::swap(change.before, change.after);
    return reverse;
}

std::optional<Edit> EditHistory::redo()
{
    if (position == edits.size())
        return std::nullopt;
    return edits[position++];
}
