/*
 * Compares the complete text of network, signing, update and core errors, most of it Russian.
 * Errors are built directly or wrapped in an outer type, and the text is read from the outermost
 * one. A change of wording, prefix or punctuation in any listed variant fails here.
 */
#include "errors/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace orvalis::core {
namespace {

// Wrapping the same network error in either outer type must add the same prefix, exactly once.
TEST(CoreErrors, NetworkFailureReadsTheSameThroughCoreAndUpdate) {
    NetError net = NetError::network("http://127.0.0.1:1/dl/x → HTTP 404 Not Found");
    EXPECT_EQ(CoreError(net).text(), "сеть: http://127.0.0.1:1/dl/x → HTTP 404 Not Found");
    EXPECT_EQ(UpdateError(net).text(), CoreError(net).text());
}

TEST(CoreErrors, TextsOfEveryVariant) {
    struct Case {
        std::string got, want;
    };
    // System errors read "io: ", the system's message and the errno number, as Linux numbers them.
    // BadNumber appends its detail, while Invalid with an empty detail adds no trailing colon.
    // NotNewer takes the offered version first and the installed one second; both are strings, so
    // a swap would compile and only the text would show it.
    const Case cases[] = {
        {CoreError::message("отменено").text(), "отменено"},
        {NetError::hash_mismatch("a/b.jar", "ABCDEF").text(), "a/b.jar: хеш скачанного не совпал (ожидался ABCDEF)"},
        {NetError::cancelled().text(), "скачивание прервано"},
        {CoreError(OsError::from_errno(EACCES)).text(), "io: Permission denied (os error 13)"},
        {NetError::io(OsError::from_errno(EIO)).text(), "io: Input/output error (os error 5)"},
        {(SignError{SignErrorKind::BadNumber, "1.0"}).text(),
         "недопустимый числовой токен в подписываемом документе: 1.0"},
        {(SignError{SignErrorKind::Invalid, {}}).text(), "подпись недействительна"},
        {(SignError{SignErrorKind::BadPublicKey, {}}).text(), "некорректный публичный ключ"},
        {UpdateError(UpdateError::NoPlatform{"linux-x64"}).text(), "для платформы linux-x64 нет сборки"},
        {UpdateError(UpdateError::Signature{}).text(), "подпись latest.json не прошла"},
        {UpdateError(UpdateError::Schema{"x"}).text(), "latest.json не по схеме: x"},
        {UpdateError(UpdateError::Archive{"y"}).text(), "архив обновления повреждён: y"},
        {UpdateError(UpdateError::Busy{}).text(), "обновление уже применяется"},
        {UpdateError(UpdateError::NotNewer{"0.3.0", "0.3.1"}).text(),
         "обновление 0.3.0 не новее установленной версии 0.3.1"},
        {UpdateError(OsError::from_errno(ENOENT)).text(), "io: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace orvalis::core
