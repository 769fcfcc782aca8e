// The engine component's events: each setter installs the relay to its
// event as the engine's operation, or gives the engine its built-in one back
// when the event is cleared; the custom-function relay; and the function list
// the engine loads when it starts.
#include <string>
#include <string_view>
#include <utility>

#include "engine/components/engine/custom_function_result.h"
#include "engine/components/engine/korvel_engine.h"

namespace korvel::components {

namespace {

// Table, field and word names reach the events as the engine's short texts.
std::string ShortText(std::string_view text) { return std::string(text.substr(0, 255)); }

}  // namespace

// The event is stored before the hook is touched, and an empty event takes the hook out again. The
// setters below follow the same steps.
void TKORVELEngine::SetOnCryptoInit(TCryptoInitEvent event) {
    onCryptoInit_ = std::move(event);
    if (!onCryptoInit_) {
        engine_->SetCryptoInitHook(nullptr);
        return;
    }
    // The lambda holds only this and reads onCryptoInit_ at each call, so it runs the event held
    // at that moment, not a copy. The component must therefore outlive the installed hook. The
    // event hands its result back through keyBlock, which is passed by reference.
    engine_->SetCryptoInitHook([this](std::span<const uint8_t> key, std::vector<uint8_t>& keyBlock) {
        onCryptoInit_(*this, key, keyBlock);
    });
}

void TKORVELEngine::SetOnEncryptBlock(TEncryptBlockEvent event) {
    onEncryptBlock_ = std::move(event);
    if (!onEncryptBlock_) {
        engine_->SetEncryptBlockHook(nullptr);
        return;
    }
    // The event gets the key's block rather than the TCipherKey itself. The data block is a
    // writable span of exactly 8 bytes, so the event changes it in place.
    engine_->SetEncryptBlockHook(
        [this](TCipherKey& key, std::span<uint8_t, 8> block) { onEncryptBlock_(*this, key.Block(), block); });
}

void TKORVELEngine::SetOnDecryptBlock(TDecryptBlockEvent event) {
    onDecryptBlock_ = std::move(event);
    if (!onDecryptBlock_) {
        engine_->SetDecryptBlockHook(nullptr);
        return;
    }
    engine_->SetDecryptBlockHook(
        [this](TCipherKey& key, std::span<uint8_t, 8> block) { onDecryptBlock_(*this, key.Block(), block); });
}

void TKORVELEngine::SetOnCryptoReset(TCryptoResetEvent event) {
    onCryptoReset_ = std::move(event);
    if (!onCryptoReset_) {
        engine_->SetCryptoResetHook(nullptr);
        return;
    }
    engine_->SetCryptoResetHook([this](TCipherKey& key) { onCryptoReset_(*this, key.Block()); });
}

void TKORVELEngine::SetOnCompress(TCompressEvent event) {
    onCompress_ = std::move(event);
    if (!onCompress_) {
        engine_->SetCompressHook(nullptr);
        return;
    }
    engine_->SetCompressHook([this](std::span<const uint8_t> input, std::vector<uint8_t>& output, int level) {
        // The level moves ahead of the output and is narrowed to its low 8 bits: 6 stays 6, while
        // 256 would arrive as 0.
        onCompress_(*this, input, static_cast<uint8_t>(level), output);
    });
}

void TKORVELEngine::SetOnDecompress(TDecompressEvent event) {
    onDecompress_ = std::move(event);
    if (!onDecompress_) {
        engine_->SetDecompressHook(nullptr);
        return;
    }
    engine_->SetDecompressHook([this](std::span<const uint8_t> input, std::vector<uint8_t>& output) {
        onDecompress_(*this, input, output);
    });
}

void TKORVELEngine::SetOnTextIndexFilter(TTextIndexFilterEvent event) {
    onTextIndexFilter_ = std::move(event);
    if (!onTextIndexFilter_) {
        engine_->SetTextIndexFilterHook(nullptr);
        return;
    }
    engine_->SetTextIndexFilterHook(
        [this](std::string_view tableName, std::string_view fieldName, std::string& text) {
            // Only the two names are shortened: a 300-byte table name arrives as its first 255
            // bytes. The text goes through whole and by reference, so the event's edits reach the
            // engine.
            onTextIndexFilter_(*this, ShortText(tableName), ShortText(fieldName), text);
        });
}

void TKORVELEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent event) {
    onTextIndexTokenFilter_ = std::move(event);
    if (!onTextIndexTokenFilter_) {
        engine_->SetTextIndexTokenFilterHook(nullptr);
        return;
    }
    engine_->SetTextIndexTokenFilterHook([this](std::string_view tableName, std::string_view fieldName,
                                                bool& include, std::string_view word) {
        // The word is cut to 255 bytes like the names. The include flag is passed by reference
        // with the value the engine gave it, so an event that leaves it alone keeps that value.
        onTextIndexTokenFilter_(*this, ShortText(tableName), ShortText(fieldName), ShortText(word), include);
    });
}

void TKORVELEngine::SetOnCustomFunction(TCustomFunctionEvent event) {
    onCustomFunction_ = std::move(event);
    if (!onCustomFunction_) {
        engine_->SetCustomFunctionHook(nullptr);
        return;
    }
    engine_->SetCustomFunctionHook(
        [this](const TCustomFunctionCall& call, std::optional<std::vector<uint8_t>>& result) {
            CustomFunctionRelay(call, result);
        });
}

void TKORVELEngine::CustomFunctionRelay(const TCustomFunctionCall& call,
                                        std::optional<std::vector<uint8_t>>& result) {
    // Cleared first, so that no earlier value remains when there is no event or a later step
    // throws.
    result.reset();
    if (!onCustomFunction_) return;
    TKORVELParams params;
    params.LoadEngineArguments(call.Descriptors, call.ArgumentRecord);
    // An event that sets nothing leaves this null, and the conversion below then gets the null
    // together with the declared result type.
    platform::Variant value = platform::Variant::Null();
    onCustomFunction_(*this, std::string(call.Name), params, value);
    result = CustomFunctionResultValue(call.Name, value, call.ResultType);
}

// The list is built in full before it is assigned, so entries keeps its old content when
// BuildEngineFunctions raises.
void TKORVELEngine::FunctionListRelay(std::vector<TCustomFunctionBlock>& entries, size_t maximum) {
    entries = functions_->BuildEngineFunctions(maximum);
}

}  // namespace korvel::components
