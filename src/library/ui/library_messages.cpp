#include "library/ui/library_messages.h"

#include <string>

#include "platform/ui/look.h"
#include "platform/ui/message_box.h"

namespace lumora {

void reportOutcome(wxWindow* parent, library::Outcome outcome, std::string_view file)
{
    using platform::MsgButtons;
    using platform::MsgIcon;
    const std::string name(file);
    switch (outcome) {
    case library::Outcome::Ok: return;
    case library::Outcome::Unreadable:
        platform::showMessage(parent, platform::fromUtf8("无法读取文件“" + name + "”：文件不存在或无法打开。"),
                              MsgButtons::Ok, MsgIcon::Exclamation);
        return;
    case library::Outcome::WrittenWithReplacements:
        platform::showMessage(
            parent, platform::fromUtf8("已保存到“" + name + "”，但其中有些字符无法用 GBK 编码保存，已换成“?”。"),
            MsgButtons::Ok, MsgIcon::Information);
        return;
    case library::Outcome::WriteFailed:
        platform::showMessage(parent, platform::fromUtf8("无法保存“" + name + "”，原来的文件没有改动。"),
                              MsgButtons::Ok, MsgIcon::Exclamation);
        return;
    }
}

} // namespace lumora
