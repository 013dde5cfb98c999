/*
 * Holds each refusal kind's English and Chinese wording and reads which of the two a request
 * wants. languageOf looks only at a string "lan" field of a JSON object. text scans the fixed
 * table for the kind's entry, and missingFieldText builds its sentence around the field's key.
 */
#include "ServerTexts.h"

#include <array>
#include <utility>

namespace {

struct Entry
{
    Text which;
    const char *english;
    const char *chinese;
};

// text searches this table from the top, so the order of entries does not matter; a Text value
// left out of it reads as an empty string.
constexpr std::array entries{
    Entry{Text::UnreadableBody, "The request could not be read.", "无法读取该请求。"},
    Entry{Text::NotAnObject, "The request body is not a JSON object.", "请求内容不是 JSON 对象。"},
    Entry{Text::BodyTooLarge, "The request body is too large.", "请求内容过大。"},
    Entry{Text::HeadersTooLarge, "The request headers are too large.", "请求头过大。"},
    Entry{Text::MethodNotServed, "This request method is not served.", "不支持该请求方法。"},
    Entry{Text::UnknownPath, "Unknown request path.", "未知的请求路径。"},
    Entry{Text::CouldNotServe, "The server could not serve the request.", "服务器无法处理该请求。"},
    Entry{Text::Forbidden, "Not allowed.", "不允许。"},
    Entry{Text::UnknownLessonCode, "Unknown lesson code.", "课程码不存在。"},
    Entry{Text::LessonEnded, "This lesson has ended.", "本节课已结束。"},
    Entry{Text::InvalidToken, "Invalid token, please sign in again.", "登录已失效，请重新登录。"},
    Entry{Text::OtherLesson, "This sign-in is for another lesson.", "此次登录属于另一节课。"},
    Entry{Text::WrongRole, "This meeting access is not for your role.", "此课堂入口与您的身份不符。"},
    Entry{Text::UnknownAction, "Unknown presence action.", "未知的出勤上报类型。"},
    Entry{Text::OtherReporter, "The reporter is not the signed-in user.", "上报者不是已登录的用户。"},
    Entry{Text::MediaServerUnavailable, "The lesson's media server is not available.", "本节课的媒体服务器暂不可用。"},
    Entry{Text::WrongPassword, "Wrong account or password.", "账号或密码错误。"},
    Entry{Text::SignInAgain, "Please sign in again.", "请重新登录。"},
    Entry{Text::WrongClassRole, "This class access is not for your role.", "此课堂入口与您的身份不符。"},
    Entry{Text::NotEnrolled, "You are not in this lesson.", "您不在这节课中。"},
    Entry{Text::TooManyAttempts, "Too many failed sign-ins, please try again later.", "登录失败次数过多，请稍后再试。"},
    Entry{Text::Busy, "The server is busy, please try again.", "服务器繁忙，请稍后再试。"},
};

} // namespace

Language languageOf(const nlohmann::json &request)
{
    // find is used only on an object, so an array, a null or a bare value goes straight to
    // English.
    const auto found = request.is_object() ? request.find("lan") : request.end();
    if (!request.is_object() || found == request.end() || !found->is_string())
        return Language::English;
    const auto &code = found->get_ref<const std::string &>();
    // A case-blind "zh" followed by the end or a separator: "ZH", "zh_CN" and "zh-Hant" read
    // Chinese, while "zho" or "z" stay English because the third character must be '_' or '-'.
    const bool chinese = code.size() >= 2 && (code[0] == 'z' || code[0] == 'Z') && (code[1] == 'h' || code[1] == 'H') &&
                         (code.size() == 2 || code[2] == '_' || code[2] == '-');
    return chinese ? Language::Chinese : Language::English;
}

std::string text(Text which, Language language)
{
    for (const Entry &entry : entries) {
        // The first entry of the kind wins.
        if (entry.which == which)
            return language == Language::Chinese ? entry.chinese : entry.english;
    }
    // Reached only for a Text with no entry in the table.
    return {};
}

std::string missingFieldText(const char *key, Language language)
{
    // The key goes in unchanged: "code" gives Missing or invalid field "code". in English.
    if (language == Language::Chinese)
        return std::string("字段“") + key + "”缺失或无效。";
    return std::string("Missing or invalid field \"") + key + "\".";
}
