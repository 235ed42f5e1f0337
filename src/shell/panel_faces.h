#pragma once

#include <array>
#include <optional>
#include <vector>

namespace lumora::shell {

// The two skin faces of a panel button: menu3.gif at rest, menu1.gif while its
// menu is open and until the mouse next crosses the bare window.
enum class Face { Normal, Pressed };

struct FaceChange {
    int button;
    Face face;
    friend bool operator==(const FaceChange&, const FaceChange&) = default;
};

// Which face each of the four panel buttons shows. The window applies the changes
// in the order given; the skins themselves are its business.
class PanelFaces {
public:
    static constexpr int kButtons = 4;

    // Window load: every button at rest, the last pressed one is button 0.
    std::vector<FaceChange> load();

    // Before a button's menu pops up: the button pressed last gets its normal face
    // back first, then the pressed button shows the pressed face.
    std::vector<FaceChange> press(int index);

    // After the menu returned: the pressed button keeps its face until the mouse
    // moves over the bare window.
    void menuClosed(int index);

    // Mouse over the window background: the last pressed button gets its normal
    // face back, once.
    std::optional<FaceChange> mouseOverBackground();

    int menuindex() const { return m_menuindex; }
    bool menureset() const { return m_menureset; }
    Face face(int button) const { return m_faces.at(button); }

private:
    FaceChange apply(int button, Face face);

    int m_menuindex = 0;
    bool m_menureset = false;
    std::array<Face, kButtons> m_faces{};
};

} // namespace lumora::shell
