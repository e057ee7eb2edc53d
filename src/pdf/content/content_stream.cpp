#include "src/pdf/content/content_stream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <qpdf/QUtil.hh>

#include "src/pdf/document/decode_limits.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

// Collects qpdf's token-by-token callbacks into operations, folding an
// inline image (BI, key/value objects, ID, data, EI) into one "BI" operation.
// Only what a reader takes for an inline image becomes one: a BI that an
// operator ends before its ID draws nothing and is dropped, and an ID
// without BI (after which qpdf reads image data) starts an image without a
// dictionary. Writing either as "BI ID EI" would make readers take the
// operators that follow for image data.
class Collector : public QPDFObjectHandle::ParserCallbacks {
 public:
  explicit Collector(Operations& out) : out_(out) {}

  void handleObject(QPDFObjectHandle obj) override {
    if (in_inline_) {
      if (obj.isOperator()) {
        std::string op = obj.getOperatorValue();
        if (op == "ID") {
          saw_id_ = true;
          return;
        }
        if (op == "EI") {
          finish_inline();
          return;
        }
        // A stray operator inside BI ends a broken inline image.
        finish_inline();
      } else if (obj.isInlineImage()) {
        data_ = obj;
        return;
      } else {
        inline_items_.push_back(obj);
        return;
      }
    }
    if (!obj.isOperator()) {
      pending_.push_back(obj);
      return;
    }
    std::string op = obj.getOperatorValue();
    if (op == "BI" || op == "ID") {
      in_inline_ = true;
      saw_id_ = op == "ID";
      pending_.clear();
      inline_items_.clear();
      data_ = QPDFObjectHandle();
      return;
    }
    if (out_.size() >= decode_limits::kMaxContentOperations) throw std::length_error("too many content operations");
    out_.emplace_back(std::move(op), std::move(pending_));
    pending_.clear();
  }

  void handleEOF() override {
    if (in_inline_) finish_inline();
    // Operands without an operator at the end are dropped, as viewers do.
  }

 private:
  void finish_inline() {
    in_inline_ = false;
    if (saw_id_) {
      auto dict = QPDFObjectHandle::newDictionary();
      for (size_t i = 0; i + 1 < inline_items_.size(); i += 2) {
        if (inline_items_[i].isName()) dict.replaceKey(inline_items_[i].getName(), inline_items_[i + 1]);
      }
      auto data = data_.isInitialized() ? data_ : QPDFObjectHandle::newInlineImage("");
      out_.emplace_back("BI", std::vector<QPDFObjectHandle>{dict, data});
    }
    saw_id_ = false;
    inline_items_.clear();
    data_ = QPDFObjectHandle();
  }

  Operations& out_;
  std::vector<QPDFObjectHandle> pending_;
  bool in_inline_ = false;
  bool saw_id_ = false;
  std::vector<QPDFObjectHandle> inline_items_;
  QPDFObjectHandle data_;
};

Result<Operations> parse(QPDFObjectHandle stream_or_array) {
  // qpdf holds the whole decoded content, and every operation costs many
  // times its text: both are bounded before they are held.
  if (!decode_limits::decoded_size_within(stream_or_array, decode_limits::kMaxContentBytes))
    return KavroError::pdf(decode_limits::kContentTooLargeText);
  Operations ops;
  try {
    Collector c(ops);
    QPDFObjectHandle::parseContentStream(stream_or_array, &c);
  } catch (const std::exception& e) {
    if (ops.size() >= decode_limits::kMaxContentOperations) return KavroError::pdf(decode_limits::kContentTooLargeText);
    return KavroError::pdf(e.what());
  }
  return ops;
}

bool is_pdf_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// A name with every byte that is not a regular character written #xx, '#'
// included. qpdf holds a stray '#' (one without two hex digits, a plain
// character before PDF 1.2) as a NUL byte, which no name may contain, and
// writes it back as a bare '#' that can join the digits after it: it is
// written as the '#' it was.
void append_name(std::string& out, const std::string& name) {
  static const char* hex = "0123456789abcdef";
  out += '/';
  for (size_t i = 1; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == 0) c = '#';
    if (c < 0x21 || c > 0x7e || std::strchr("#()<>[]{}/%", c)) {
      out += '#';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// An operand in content syntax: qpdf's form ("[ 1 2 ]", "<< /A 1 >>"), but
// names, also inside arrays and dictionaries, by append_name.
void append_object(std::string& out, QPDFObjectHandle h) {
  if (h.isName()) {
    append_name(out, h.getName());
  } else if (h.isArray()) {
    out += "[ ";
    for (auto& item : h.aitems()) {
      append_object(out, item);
      out += ' ';
    }
    out += ']';
  } else if (h.isDictionary()) {
    out += "<< ";
    for (const auto& key : h.getKeys()) {
      append_name(out, key);
      out += ' ';
      append_object(out, h.getKey(key));
      out += ' ';
    }
    out += ">>";
  } else {
    out += h.unparse();
  }
}

void append_inline_image(std::string& out, const Operation& op) {
  out += "BI\n";
  QPDFObjectHandle dict = op.operands.empty() ? QPDFObjectHandle() : op.operands[0];
  if (dict.isInitialized() && dict.isDictionary()) {
    for (const auto& key : dict.getKeys()) {
      append_name(out, key);
      out += ' ';
      append_object(out, dict.getKey(key));
      out += '\n';
    }
  }
  std::string data;
  if (op.operands.size() > 1) {
    QPDFObjectHandle d = op.operands[1];
    if (d.isInlineImage()) data = d.getInlineImageValue();
  }
  out += "ID ";
  out += data;
  // qpdf keeps the white space before EI inside the data; add one if missing,
  // unless the data itself ends in "EI": white space there would end it early.
  bool ends_in_ei = data.size() >= 2 && data.compare(data.size() - 2, 2, "EI") == 0;
  if (!ends_in_ei && (data.empty() || !is_pdf_space(data.back()))) out += '\n';
  out += "EI\n";
}

std::string write_operations(const Operations& ops) {
  std::string out;
  out.reserve(ops.size() * 16);
  for (const auto& op : ops) {
    if (op.op == "BI") {
      append_inline_image(out, op);
      continue;
    }
    for (const auto& o : op.operands) {
      append_object(out, o);
      out += ' ';
    }
    out += op.op;
    out += '\n';
  }
  return out;
}

}  // namespace

Result<Operations> decode_page_content(QPDFObjectHandle page) {
  if (!page.isDictionary()) return KavroError::pdf("l'oggetto pagina non è un dizionario");
  auto contents = page.getKey("/Contents");
  if (contents.isNull()) return Operations{};
  if (!contents.isStream() && !contents.isArray()) return KavroError::pdf("il /Contents della pagina non è né uno stream né un array");
  return parse(contents);
}

Result<Operations> decode_content(QPDFObjectHandle stream_or_array) {
  if (!stream_or_array.isStream() && !stream_or_array.isArray())
    return KavroError::pdf("il contenuto non è né uno stream né un array");
  return parse(stream_or_array);
}

Result<Operations> decode_content_bytes(std::string_view bytes) {
  try {
    QPDF scratch;
    scratch.emptyPDF();
    auto s = QPDFObjectHandle::newStream(&scratch, std::string(bytes));
    return parse(s);
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
}

std::string encode_content(const Operations& ops) {
  std::string out = write_operations(ops);
  if (std::none_of(ops.begin(), ops.end(), [](const Operation& op) { return op.op == "BI"; })) return out;
  // Readers end inline image data at the first "EI" after which the next
  // tokens look like content, so where an image ends depends on what is
  // written after it: broken content (operators of junk bytes, images
  // without keys) can read back as other images. Write what a reader of
  // this text sees, which then reads back as itself.
  for (int round = 0; round < 8; ++round) {
    auto seen = decode_content_bytes(out);
    if (!seen.ok()) break;
    std::string again = write_operations(*seen);
    if (again == out) break;
    out = std::move(again);
  }
  return out;
}

void set_page_content(QPDF& pdf, QPDFObjectHandle page, const std::string& bytes) {
  auto stream = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, bytes));
  page.replaceKey("/Contents", stream);
}

void append_page_content(QPDF& pdf, QPDFObjectHandle page, const std::string& bytes) {
  auto stream = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, bytes));
  auto contents = page.getKey("/Contents");
  if (contents.isArray()) {
    // An array that is itself an indirect object may be shared: write a copy.
    auto arr = contents.isIndirect() ? contents.shallowCopy() : contents;
    arr.appendItem(stream);
    page.replaceKey("/Contents", arr);
  } else if (contents.isStream()) {
    page.replaceKey("/Contents", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{contents, stream}));
  } else {
    page.replaceKey("/Contents", stream);
  }
}

std::string fixed_decimals(double v, int decimals, bool trim) {
  // The text QUtil::double_to_string gives, without its ostringstream: this
  // runs for every number of every stamp and flattened annotation.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return QUtil::double_to_string(v, decimals, trim);
  std::string out(buf, end);
  if (trim && out.find('.') != std::string::npos) {
    while (out.size() > 1 && out.back() == '0') out.pop_back();
    if (out.size() > 1 && out.back() == '.') out.pop_back();
  }
  return out;
}

QPDFObjectHandle real(double v) {
  if (!std::isfinite(v)) v = 0;
  double r = std::round(v * 10000.0) / 10000.0;
  if (r == 0) r = 0;  // no "-0"
  return QPDFObjectHandle::newReal(fixed_decimals(r, 4, true));
}

QPDFObjectHandle name(std::string_view bare) { return QPDFObjectHandle::newName("/" + std::string(bare)); }

float number_or_zero(QPDFObjectHandle o) {
  if (o.isInteger()) return static_cast<float>(o.getIntValue());
  if (o.isReal()) return static_cast<float>(o.getNumericValue());
  return 0.0f;
}

RgbColor parse_hex_color(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 6) return {};
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto pair = [&](size_t i) -> double {
    char a = text[i], b = text[i + 1];
    int lo = digit(b);
    if (lo < 0) return 0;
    if (a == '+') return lo / 255.0;
    int hi = digit(a);
    if (hi < 0) return 0;
    return (hi * 16 + lo) / 255.0;
  };
  return {pair(0), pair(2), pair(4)};
}

std::string escape_pdf_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace kavro_desktop_lib::pdf::annotations
