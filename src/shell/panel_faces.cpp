/*
 * Tracks which face each panel button shows and reports every change as a FaceChange, which the
 * window applies in the order returned. press restores the last recorded button before pressing
 * the new one. menuClosed records the button that was pressed. mouseOverBackground then restores
 * that button once, until menuClosed or load clears m_menureset.
 */
#include "shell/panel_faces.h"

#include <stdexcept>

namespace lumora::shell {

FaceChange PanelFaces::apply(int button, Face face)
{
    m_faces.at(button) = face;
    return {button, face};
}

std::vector<FaceChange> PanelFaces::load()
{
    m_menureset = false;
    m_menuindex = 0;
    std::vector<FaceChange> changes;
    for (int button = 0; button < kButtons; ++button)
        changes.push_back(apply(button, Face::Normal));
    return changes;
}

std::vector<FaceChange> PanelFaces::press(int index)
{
    if (index < 0 || index >= kButtons)
        throw std::out_of_range("panel button index");
    // The order matters: when index equals m_menuindex, the button first goes normal and then ends
    // pressed.
    return {apply(m_menuindex, Face::Normal), apply(index, Face::Pressed)};
}

void PanelFaces::menuClosed(int index)
{
    if (index < 0 || index >= kButtons)
        throw std::out_of_range("panel button index");
    m_menureset = false;
    m_menuindex = index;
}

std::optional<FaceChange> PanelFaces::mouseOverBackground()
{
    if (m_menureset)
        return std::nullopt;
    m_menureset = true;
    return apply(m_menuindex, Face::Normal);
}

} // namespace lumora::shell
