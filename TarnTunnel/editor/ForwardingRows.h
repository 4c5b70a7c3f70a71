#pragma once

#include "TarnTunnel/model/Forwarding.h"

#include <QColor>
#include <QImage>
#include <QList>

#include <algorithm>
#include <vector>

namespace tarn {

// What validation says about one forwarding: a mark per field that can be wrong (true: the field is fine) and
// whether the forwarding may be saved.
struct ForwardingMarks
{
    bool bindPortOK = true;
    bool targetAddressOK = true;
    bool targetPortOK = true;
    bool valid = true;

    friend bool operator==(const ForwardingMarks &, const ForwardingMarks &) = default;
};

// Validates the stored values of a forwarding. A disabled forwarding is valid and unmarked. A port beside a socket
// path is not looked at. A dynamic forwarding needs its bind port; a remote one without target (no address, port
// 0) needs no target and stays valid with a marked bind port, as ssh then lets the server pick.
ForwardingMarks validateForwarding(const Forwarding &forwarding);

// Whether a forwarding's port is one ssh takes (1 to 65535).
bool isValidForwardingPort(qint64 port);

// The mark drawn beside an invalid field: a red disc with a white "!", 16 pixels.
QImage invalidDataAlertImage();

// The fill behind each side of a forwarding row, for a light or a dark appearance.
enum class ForwardingSide { local, remote, target };
QColor forwardingSideColor(ForwardingSide side, bool dark);

// The arrow between the two sides of a local or remote forwarding, drawn for the appearance.
QImage forwardingArrowImage(ForwardingType type, bool dark);

// Moves the elements at `sources` (positions in any order) as one block, in their old relative order, to the gap
// before position `destination` (0 to size). A source outside the list or a destination beyond its end changes
// nothing and answers false.
template<class T>
bool moveRows(std::vector<T> &list, QList<int> sources, int destination)
{
    const int count = int(list.size());
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    if (std::any_of(sources.cbegin(), sources.cend(), [count](int row) { return row < 0 || row >= count; }))
        return false;
    if (destination < 0 || destination > count)
        return false;
    std::vector<T> moved;
    std::vector<T> rest;
    moved.reserve(sources.size());
    rest.reserve(list.size());
    for (int row = 0; row < count; ++row) {
        if (std::binary_search(sources.cbegin(), sources.cend(), row))
            moved.push_back(std::move(list[size_t(row)]));
        else
            rest.push_back(std::move(list[size_t(row)]));
    }
    const auto below
        = std::count_if(sources.cbegin(), sources.cend(), [destination](int row) { return row < destination; });
    const auto at = rest.begin() + (destination - below);
    rest.insert(at, std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    list = std::move(rest);
    return true;
}

} // namespace tarn
