#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The words of the server's refusals, which the client shows as they come: English, or Chinese when the
// request's "lan" asks for it.

enum class Language
{
    English,
    Chinese
};

// "zh", "zh_CN", "zh-Hans"... read Chinese; anything else, or no "lan", English.
Language languageOf(const nlohmann::json &request);

enum class Text
{
    UnreadableBody,
    NotAnObject,
    BodyTooLarge,
    HeadersTooLarge,
    MethodNotServed,
    UnknownPath,
    CouldNotServe,
    Forbidden,
    UnknownLessonCode,
    LessonEnded,
    InvalidToken,
    OtherLesson,
    WrongRole,
    UnknownAction,
    OtherReporter,
    MediaServerUnavailable,
    WrongPassword,
    SignInAgain,
    WrongClassRole,
    NotEnrolled,
    TooManyAttempts,
    Busy,
};

std::string text(Text which, Language language);
// "Missing or invalid field "key"." in the language.
std::string missingFieldText(const char *key, Language language);
