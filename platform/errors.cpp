#include "platform/errors.h"

#include <map>

#include "base/sjis.h"

namespace kald {

namespace {

const std::map<int, std::string>& Messages() {
    static const std::map<int, std::string> table = {
        {5, SJ("引数が許される範囲ではありません(ERR=5)")},
        {6, SJ("計算結果がオーバーフローしました(ERR=6)")},
        {7, SJ("メモリが足りません(ERR=7)")},
        {9, SJ("配列の添字が許される範囲にありません(ERR=9)")},
        {14, SJ("文字領域が足りません(ERR=14)")},
        {16, SJ("文字式が複雑すぎます(ERR=16)")},
        {24, SJ("デバイスから応答がありません(ERR=24)")},
        {25, SJ("デバイスが異常です(ERR=25)")},
        {27, SJ("用紙がありません(ERR=27)")},
        {51, SJ("内部エラーが発生しました(ERR=51)")},
        {52, SJ("ファイル名･ファイル番号が不適切です(ERR=52)")},
        {53, SJ("ファイルが見つかりません(ERR=53)")},
        {54, SJ("ファイルモードが不適切です(ERR=54)")},
        {55, SJ("既に OPEN されています(ERR=55)")},
        {57, SJ("I/O デバイス に異常があります(ERR=57)")},
        {58, SJ("既にファイルが存在します(ERR=58)")},
        {61, SJ("ディスクに書き込むスペースがありません(ERR=61)")},
        {62, SJ("ファイルの終わりに達しました(ERR=62)")},
        {64, SJ("ファイル名が不適切です(ERR=64)")},
        {67, SJ("ファイルが多すぎます(ERR=67)")},
        {68, SJ("デバイスが準備されていません(ERR=68)")},
        {69, SJ("通信用バッファがオーバーフローしました(ERR=69)")},
        {70, SJ("ファイル･ディスクが書き込み禁止です(ERR=70)")},
        {71, SJ("ディスクが準備されていません(ERR=71)")},
        {72, SJ("ディスクが異常です(ERR=72)")},
        {75, SJ("パス名が不適切です(ERR=75)")},
        {76, SJ("パス名が見つかりません(ERR=76)")},
    };
    return table;
}

}  // namespace

std::string ErrorMessage(int number) {
    const auto& table = Messages();
    if (auto it = table.find(number); it != table.end()) return it->second;
    return SJ("未定義のエラーが発生しました(ERR=?\?)");
}

void ErrorMechanism::RaiseError(int number, const Site& site) const {
    // 0 and 256 both go out as error 5, while 255 passes unchanged.
    if (number < 1 || number > 255) number = err::IllegalFunctionCall;
    throw RuntimeError{number, AddressOf(site)};
}

RuntimeError ErrorMechanism::Handle(const RuntimeError& error) {
    // An error met while the handler runs comes back unchanged, so the handler is not entered
    // again from within itself.
    if (!handler_ || running_) return error;
    running_ = true;
    // Set before the call so that the handler can read it through LastError.
    lastError_ = error.number;
    try {
        // Only a RuntimeError is caught: a JumpToPoint or ProgramExit from the handler passes on
        // to the caller.
        handler_();
    } catch (const RuntimeError& raisedInHandler) {
        // A handler that passes its error on names the step that failed in the first place,
        // not its own re-raise: that is where whoever reads the report must look.
        if (raisedInHandler.number == error.number) return error;
        // If 53 came in and the handler raised 61, 61 is reported with the handler's own address.
        return raisedInHandler;
    }
    // A handler that returns leaves the program nothing to resume: it ends as after the error.
    return error;
}

}  // namespace kald
