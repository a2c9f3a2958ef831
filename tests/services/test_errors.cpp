/*
 * Checks how ErrorMechanism raises an error, runs the trap on it and decides which error is
 * reported, and which text belongs to each number. An error is first thrown and caught as a value,
 * then given to Handle, which returns the one to report.
 */
#include <gtest/gtest.h>

#include "services/errors.h"
#include "base/sjis.h"

namespace kald {
namespace {

// The default site is evaluated at the call, so each call of Raised carries its own place into the
// error's address.
RuntimeError Raised(const ErrorMechanism& errors, int number, const Site& site = Site::current()) {
    try {
        errors.RaiseError(number, site);
    } catch (const RuntimeError& e) {
        return e;
    }
    // Reached only when RaiseError threw no RuntimeError; the caller then gets an empty one.
    return {};
}

TEST(ErrorMechanism, TheReportNamesTheStepThatFailedFirst) {
    ErrorMechanism errors;
    RuntimeError failure = Raised(errors, 53);
    // Raising the last error again from the trap must report the first failure with its own
    // address, not that of this line.
    errors.ErrorTrapSet([&] { errors.RaiseError(errors.LastError()); });
    RuntimeError reported = errors.Handle(failure);
    EXPECT_EQ(reported.number, 53);
    EXPECT_EQ(reported.address.offset, failure.address.offset);
    EXPECT_EQ(reported.address.segment, failure.address.segment);
    EXPECT_EQ(errors.LastError(), 53);
    EXPECT_TRUE(errors.HandlerRunning());
    // Raised while the handler runs, an error is not trapped again.
    EXPECT_EQ(errors.Handle(Raised(errors, 61)).number, 61);
}

TEST(ErrorMechanism, AnotherErrorInTheHandlerIsTheOneReported) {
    ErrorMechanism errors;
    errors.ErrorTrapSet([&] { errors.RaiseError(7); });
    EXPECT_EQ(errors.Handle(Raised(errors, 53)).number, 7);
    ErrorMechanism none;
    EXPECT_EQ(none.Handle(Raised(none, 62)).number, 62);
    // Without a trap the error comes back unchanged, and no handler is marked as running.
    EXPECT_FALSE(none.HandlerRunning());
}

TEST(ErrorMechanism, AddressesDifferBetweenSteps) {
    ErrorMechanism errors;
    RuntimeError a = Raised(errors, 5);
    RuntimeError b = Raised(errors, 5);
    EXPECT_NE(a.address.offset, b.address.offset);
    EXPECT_EQ(a.address.segment, b.address.segment);
}

TEST(ErrorMessages, EveryNumberHasItsTextOrTheUndefinedOne) {
    EXPECT_EQ(ErrorMessage(53), SJ("ファイルが見つかりません(ERR=53)"));
    EXPECT_EQ(ErrorMessage(52), SJ("ファイル名･ファイル番号が不適切です(ERR=52)"));
    EXPECT_EQ(ErrorMessage(55), SJ("既に OPEN されています(ERR=55)"));
    EXPECT_EQ(ErrorMessage(57), SJ("I/O デバイス に異常があります(ERR=57)"));
    // The escaped question mark keeps the two marks and the bracket from being read as a trigraph.
    for (int n : {1, 2, 3, 50, 100, 255})
        EXPECT_EQ(ErrorMessage(n), SJ("未定義のエラーが発生しました(ERR=?\?)")) << n;
    // The half-width middle dot is the single byte A5h, as the report shows it.
    EXPECT_NE(ErrorMessage(70).find('\xA5'), std::string::npos);
    for (int n : {5, 6, 7, 9, 14, 16, 24, 25, 27, 51, 52, 53, 54, 55, 57, 58, 61, 62, 64, 67, 68, 69, 70, 71, 72, 75, 76})
        EXPECT_NE(ErrorMessage(n).find("(ERR=" + std::to_string(n) + ")"), std::string::npos) << n;
}

}  // namespace
}  // namespace kald
