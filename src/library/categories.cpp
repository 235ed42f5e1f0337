/*
 * Fixed menu tables for the picture and phrase windows, each row ending in a caption and the .kzp
 * file it reads, handed out as spans over arrays that live for the whole program. The save prompt
 * looks up captions by file name in whichever table the caller passes. When the shown file is the
 * custom set itself, it asks nothing; otherwise it builds a question naming both captions and the
 * custom set's file. Files missing from the table show under their own names.
 */
#include "library/library_file.h"

#include <array>
#include <string>

namespace lumora::library {
namespace {

// The picture window's menus. Four rows break the pattern of caption and file:
// the item named 情感 shows 生日, bbbuu1 shows 情感, bird1 "虫鸟" reads 鸟虫.kzp, and
// the 其它 items read o1.kzp to o9.kzp.
constexpr std::array<Category, 34> kPictures{{
    {"pict1", "love1", "爱情", "爱情.kzp"},
    {"pict1", "follow1", "鲜花", "鲜花.kzp"},
    {"pict1", "per1", "人物", "人物.kzp"},
    {"pict1", "情感", "生日", "生日.kzp"},
    {"pict1", "bbbuu1", "情感", "情感.kzp"},
    {"pict1", "pict2", "小丑", "小丑.kzp"},
    {"pict1", "pict3", "节日", "节日.kzp"},
    {"pict1", "pict4", "动物", "动物.kzp"},
    {"pict1", "dongwu2", "动物2", "动物2.kzp"},
    {"pict1", "car1", "车船", "车船.kzp"},
    {"pict1", "house1", "房子", "房子.kzp"},
    {"pict1", "pict5", "宠物", "宠物.kzp"},
    {"pict1", "bird1", "虫鸟", "鸟虫.kzp"},
    {"pict1", "tool1", "工具", "工具.kzp"},
    {"pict1", "fish1", "鱼龟", "鱼龟.kzp"},
    {"pict1", "erwq1", "小熊", "小熊.kzp"},
    {"pict1", "food1", "食物", "食物.kzp"},
    {"pict1", "eeewwww", "愚人贴图", "愚人贴图.kzp"},
    {"pict1", "facenew1", "表情符号", "表情符号.kzp"},
    {"other1", "qt1", "其它1", "o1.kzp"},
    {"other1", "qt2", "其它2", "o2.kzp"},
    {"other1", "qt3", "其它3", "o3.kzp"},
    {"other1", "qt4", "其它4", "o4.kzp"},
    {"other1", "qt5", "其它5", "o5.kzp"},
    {"other1", "qt6", "其它6", "o6.kzp"},
    {"other1", "qt7", "其它7", "o7.kzp"},
    {"other1", "qt8", "其它8", "o8.kzp"},
    {"other1", "qt9", "其它9", "o9.kzp"},
    {"other1", "new1", "最新1", "最新1.kzp"},
    {"other1", "new2", "最新2", "最新2.kzp"},
    {"other1", "new3", "最新3", "最新3.kzp"},
    {"other1", "new4", "最新4", "最新4.kzp"},
    {"other1", "new5", "最新5", "最新5.kzp"},
    {"ownpict", "ownkkk", "自定义图形", "自定义1.kzp"},
}};

// The phrase window's menus: ddeewww "英文用语" reads 英文.kzp.
constexpr std::array<Category, 14> kPhrases{{
    {"sp1", "spe1", "爱情密码", "爱情密码.kzp"},
    {"sp1", "spe2", "甜言密语", "甜言密语.kzp"},
    {"sp1", "spe3", "求爱密技", "求爱密技.kzp"},
    {"sp1", "spe4", "浪漫情话", "浪漫情话.kzp"},
    {"sp1", "jingdian2", "经典情话", "经典情话.kzp"},
    {"sp1", "spe5", "相思用语", "相思用语.kzp"},
    {"sp1", "spe6", "搞笑整蛊", "搞笑整蛊.kzp"},
    {"sp1", "spe7", "告辞用语", "告辞用语.kzp"},
    {"sp1", "spe8", "分手对白", "分手对白.kzp"},
    {"sp1", "spe10", "勾引话题", "勾引话题.kzp"},
    {"sp1", "ddeewww", "英文用语", "英文.kzp"},
    {"sp1", "spe9", "问候", "问候.kzp"},
    {"sp1", "spe11", "赞美MM", "赞美MM.kzp"},
    {"ownsp1", "sdfsdee", "自定义用语", "自定义2.kzp"},
}};

} // namespace

namespace {

// Linear scan where the first match wins, and a file not in the table comes back as itself: in the
// phrase table 英文.kzp shows as 英文用语, while "x.kzp" shows as "x.kzp". The returned view points into
// the table or into the caller's `file`, so it lives only as long as they do.
std::string_view captionOf(std::span<const Category> categories, std::string_view file)
{
    for (const auto& category : categories)
        if (category.file == file)
            return category.caption;
    return file;
}

} // namespace

// With the picture table, showing o1.kzp while the custom set is 自定义1.kzp gives a question naming
// 其它1, 自定义图形 and 自定义1.kzp, warning that saving replaces the set's content; an empty result means
// there is nothing to confirm.
std::optional<std::string> replaceCustomSetQuestion(std::span<const Category> categories, std::string_view shownFile,
                                                    std::string_view customSet)
{
    if (shownFile == customSet)
        return std::nullopt;
    return "现在显示的是“" + std::string(captionOf(categories, shownFile)) + "”,不是“" +
           std::string(captionOf(categories, customSet)) + "”.保存将用它替换" + std::string(customSet) +
           "中原有的内容!是否替换?";
}

std::string savedNote(std::string_view customSet)
{
    return "已保存到" + std::string(customSet);
}

std::span<const Category> pictureCategories()
{
    return kPictures;
}

std::span<const Category> phraseCategories()
{
    return kPhrases;
}

} // namespace lumora::library
