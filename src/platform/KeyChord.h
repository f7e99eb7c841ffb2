#pragma once

#include <utility>
#include <vector>

// The key events of one shortcut, whatever types them (XTest, the virtual
// keyboard, KWin's fake input, the desktop portal): the modifiers go down
// before the key and come up after it, in reverse order, so the receiving
// window sees exactly this combination and no modifier is left down.
class KeyChord
{
public:
    enum class Stroke {
        Press, // the modifiers, then the key, down
        Release, // the key, then the modifiers, up
        Tap, // both: the whole shortcut
    };
    // (key, down) pairs in the order they are to be sent.
    template<typename Key>
    static std::vector<std::pair<Key, bool>> events(const std::vector<Key> &modifiers, Key key, Stroke stroke)
    {
        std::vector<std::pair<Key, bool>> events;
        events.reserve(2 * modifiers.size() + 2);
        if (stroke != Stroke::Release) {
            for (const Key &modifier : modifiers)
                events.emplace_back(modifier, true);
            events.emplace_back(key, true);
        }
        if (stroke != Stroke::Press) {
            events.emplace_back(key, false);
            for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
                events.emplace_back(*it, false);
        }
        return events;
    }
};
