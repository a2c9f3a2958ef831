/*
 * Carries a run-time error from the place that raises it to the report: RaiseError throws it with
 * the address of its site, Handle gives the installed handler its one chance and returns the error
 * to report, and ErrorMessage supplies the text.
 */
#include "services/errors.h"

#include <map>

#include "base/sjis.h"

namespace kald {

namespace {

const std::map<int, std::string>& Messages() {
    // Built at the first call and kept, so the returned reference stays valid. The texts spell out
    // their numbers, which must match the err constants.
    static const std::map<int, std::string> table = {
        {err::IllegalFunctionCall, SJ("引数が許される範囲ではありません(ERR=5)")},
        {err::Overflow, SJ("計算結果がオーバーフローしました(ERR=6)")},
        {err::OutOfMemory, SJ("メモリが足りません(ERR=7)")},
        {err::SubscriptOutOfRange, SJ("配列の添字が許される範囲にありません(ERR=9)")},
        {err::OutOfStringSpace, SJ("文字領域が足りません(ERR=14)")},
        {err::StringFormulaTooComplex, SJ("文字式が複雑すぎます(ERR=16)")},
        {err::DeviceTimeout, SJ("デバイスから応答がありません(ERR=24)")},
        {err::DeviceFault, SJ("デバイスが異常です(ERR=25)")},
        {err::OutOfPaper, SJ("用紙がありません(ERR=27)")},
        {err::InternalError, SJ("内部エラーが発生しました(ERR=51)")},
        {err::BadFileNumber, SJ("ファイル名･ファイル番号が不適切です(ERR=52)")},
        {err::FileNotFound, SJ("ファイルが見つかりません(ERR=53)")},
        {err::BadFileMode, SJ("ファイルモードが不適切です(ERR=54)")},
        {err::FileAlreadyOpen, SJ("既に OPEN されています(ERR=55)")},
        {err::DeviceIoError, SJ("I/O デバイス に異常があります(ERR=57)")},
        {err::FileAlreadyExists, SJ("既にファイルが存在します(ERR=58)")},
        {err::DiskFull, SJ("ディスクに書き込むスペースがありません(ERR=61)")},
        {err::InputPastEnd, SJ("ファイルの終わりに達しました(ERR=62)")},
        {err::BadFileName, SJ("ファイル名が不適切です(ERR=64)")},
        {err::TooManyFiles, SJ("ファイルが多すぎます(ERR=67)")},
        {err::DeviceUnavailable, SJ("デバイスが準備されていません(ERR=68)")},
        {err::CommBufferOverflow, SJ("通信用バッファがオーバーフローしました(ERR=69)")},
        {err::WriteProtected, SJ("ファイル･ディスクが書き込み禁止です(ERR=70)")},
        {err::DiskNotReady, SJ("ディスクが準備されていません(ERR=71)")},
        {err::DiskMediaError, SJ("ディスクが異常です(ERR=72)")},
        {err::PathAccessError, SJ("パス名が不適切です(ERR=75)")},
        {err::PathNotFound, SJ("パス名が見つかりません(ERR=76)")},
    };
    return table;
}

}  // namespace

std::string ErrorMessage(int number) {
    const auto& table = Messages();
    if (auto it = table.find(number); it != table.end()) return it->second;
    // The backslash keeps the two question marks and the bracket from being read as a trigraph.
    return SJ("未定義のエラーが発生しました(ERR=?\?)");
}

void ErrorMechanism::RaiseError(int number, const Site& site) const {
    // Only the range is checked, not the table: 200 is raised as it is and gets the message for
    // undefined errors.
    if (number < 1 || number > 255) number = err::IllegalFunctionCall;
    throw RuntimeError{number, AddressOf(site)};
}

RuntimeError ErrorMechanism::Handle(const RuntimeError& error) {
    // Nothing sets running_ back, so the handler runs for the first error only; later ones come
    // back unchanged and leave lastError_ alone.
    if (!handler_ || running_) return error;
    running_ = true;
    // Set before the call, so that the handler can ask LastError what happened.
    lastError_ = error.number;
    try {
        // Only a RuntimeError is caught below; a JumpToPoint or ProgramExit thrown by the handler
        // passes on to the caller.
        handler_();
    } catch (const RuntimeError& raisedInHandler) {
        // A handler that passes its error on names the step that failed in the first place,
        // not its own re-raise: that is where whoever reads the report must look.
        if (raisedInHandler.number == error.number) return error;
        // A different number is a new failure with its own address: if the handler for 53 raises
        // 61, 61 is reported.
        return raisedInHandler;
    }
    // A handler that returns leaves the program nothing to resume: it ends as after the error.
    return error;
}

}  // namespace kald
