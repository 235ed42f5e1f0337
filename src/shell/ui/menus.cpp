/*
 * Builds the five hidden menus once, with fixed ids and captions that carry mnemonics. The four
 * panel menus are picked by button index, and the tray menu is handed to the tray whole. MainMenus
 * is a member of the main window, so the menus last as long as the window does.
 */
#include "shell/ui/menus.h"

#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace lumora::shell {

namespace {

HiddenMenu hiddenMenu(const char* name, const char* caption, std::initializer_list<std::pair<int, const char*>> items)
{
    HiddenMenu result{name, wxString::FromUTF8(caption), std::make_unique<wxMenu>()};
    for (const auto& [id, label] : items)
        result.menu->Append(id, wxString::FromUTF8(label));
    return result;
}

} // namespace

// leavemachine appears in both kq and the tray menu with the same id, so both reach the same
// action in runMenuItem.
MainMenus::MainMenus()
    : kq(hiddenMenu("kq", "聊天记录(&L)",
                    {{menuid::saveliatian, "保存聊天记录(&S)"},
                     {menuid::leavemachine, "离开本机(&L)"},
                     {menuid::helpsave, "使用介绍(&R)"},
                     {menuid::minsmall1, "最小化(&A)"},
                     {menuid::ex1, "退出(&X)"}})),
      pictchar1(hiddenMenu("pictchar1", "OICQ贴图(&P)", {{menuid::openchar1, "打开贴图集(&O)"}})),
      de(hiddenMenu("de", "聊天用语(&S)", {{menuid::loveyou1, "打开聊天用语(&O)"}})),
      he1(hiddenMenu("he1", "帮助(&H)", {{menuid::ff, "联系作者(&Z)"}})),
      mnutray(hiddenMenu(
          "mnutray", "ww",
          {{menuid::viewmain, "显示聊天记录"}, {menuid::leavemachine, "离开本机"}, {menuid::exitmain, "退出"}}))
{
}

// The index order matches the panel captions: 0 is chat record, then pictures, phrases and help.
// Any other index throws, as PanelFaces::press does.
HiddenMenu& MainMenus::forButton(int index)
{
    switch (index) {
    case 0: return kq;
    case 1: return pictchar1;
    case 2: return de;
    case 3: return he1;
    default: throw std::out_of_range("panel button index");
    }
}

} // namespace lumora::shell
