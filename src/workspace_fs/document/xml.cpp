#include "workspace_fs/document/xml.hpp"

#include <memory>
#include <mutex>

#include <fmt/core.h>

#include "base/js/utf8.hpp"
#include "workspace_fs/document/text.hpp"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

namespace workspace_fs::document {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt* c) const {
    // Entity declarations leave a stand-in document on the context, which is the caller's.
    if (c->myDoc != nullptr) {
      xmlFreeDoc(c->myDoc);
      c->myDoc = nullptr;
    }
    xmlFreeParserCtxt(c);
  }
};

// State of one walk, reached from libxml2's callbacks through its user pointer.
struct Walk {
  const EventHandler* handler = nullptr;
  xmlParserCtxt* ctxt = nullptr;
  // Holds one stand-in entity per undeclared name, so that a reference in content is
  // delivered as its literal text; declared entities are never looked up or expanded.
  std::unique_ptr<xmlDoc, DocFree> literals;
  std::optional<DocumentError> failure;
  std::string reader_message;
  bool have_fatal = false;
  std::vector<Attribute> attributes;
  std::string qualified;

  void deliver(const Event& e) {
    if (failure) {
      return;
    }
    auto r = (*handler)(e);
    if (!r) {
      failure = std::move(r.error());
      xmlStopParser(ctxt);
    }
  }
};

Walk& of(void* ctx) {
  return *static_cast<Walk*>(ctx);
}

std::string_view sv(const xmlChar* s) {
  return s == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(s));
}

// Attribute values arrive with entities resolved and white space normalized by libxml2,
// except that an ampersand is kept as the character reference "&#38;".
std::string attribute_value(const xmlChar* begin, const xmlChar* end) {
  std::string_view raw(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  std::string out;
  out.reserve(raw.size());
  constexpr std::string_view kAmp = "&#38;";
  for (std::size_t i = 0; i < raw.size();) {
    if (raw.substr(i, kAmp.size()) == kAmp) {
      out += '&';
      i += kAmp.size();
    } else if (raw.substr(i, 3) == "\xC2\x85" || raw.substr(i, 3) == "\xE2\x80\xA8") {
      // Line ends of XML 1.1 are normalized like the others.
      const std::size_t len = raw[i] == '\xC2' ? 2 : 3;
      out += ' ';
      i += len;
    } else {
      out += raw[i++];
    }
  }
  return out;
}

void on_start(void* ctx,
              const xmlChar* localname,
              const xmlChar*,
              const xmlChar*,
              int nb_namespaces,
              const xmlChar** namespaces,
              int nb_attributes,
              int,
              const xmlChar** attrs) {
  Walk& w = of(ctx);
  w.attributes.clear();
  // Namespace declarations are attributes like any other to the readers; they come first.
  for (int i = 0; i < nb_namespaces; ++i) {
    const xmlChar* prefix = namespaces[2 * i];
    std::string name = prefix != nullptr ? fmt::format("xmlns:{}", sv(prefix)) : "xmlns";
    w.attributes.push_back(Attribute{std::move(name), std::string(sv(namespaces[2 * i + 1]))});
  }
  for (int i = 0; i < nb_attributes; ++i) {
    const xmlChar** a = attrs + static_cast<std::ptrdiff_t>(i) * 5;
    std::string name =
        a[1] != nullptr ? fmt::format("{}:{}", sv(a[1]), sv(a[0])) : std::string(sv(a[0]));
    w.attributes.push_back(Attribute{std::move(name), attribute_value(a[3], a[4])});
  }
  w.deliver(Event{EventKind::Open, sv(localname), &w.attributes, {}});
}

void on_end(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*) {
  of(ctx).deliver(Event{EventKind::Close, sv(localname), nullptr, {}});
}

void on_text(void* ctx, const xmlChar* ch, int len) {
  of(ctx).deliver(
      Event{EventKind::Text,
            {},
            nullptr,
            std::string_view(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len))});
}

xmlEntity* on_get_entity(void* ctx, const xmlChar* name) {
  Walk& w = of(ctx);
  // Only a reference in content becomes literal text; one inside an attribute value stays
  // unknown, which the parser refuses.
  if (w.ctxt->instate != XML_PARSER_CONTENT) {
    return nullptr;
  }
  if (!w.literals) {
    w.literals.reset(xmlNewDoc(BAD_CAST "1.0"));
    xmlCreateIntSubset(w.literals.get(), BAD_CAST "literals", nullptr, nullptr);
  }
  if (xmlEntity* known = xmlGetDocEntity(w.literals.get(), name)) {
    return known;
  }
  const std::string content = fmt::format("&amp;{};", sv(name));
  return xmlAddDocEntity(w.literals.get(), name, XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr,
                         BAD_CAST content.c_str());
}

void on_error(void* ctx, xmlError* error) {
  Walk& w = of(ctx);
  if (error == nullptr || error->level < XML_ERR_ERROR || error->domain == XML_FROM_NAMESPACE ||
      w.have_fatal) {
    return;
  }
  {
    std::string text = error->message != nullptr ? error->message : "malformed XML";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
      text.pop_back();
    }
    w.reader_message = fmt::format("{} at line {}", text, error->line);
    // Keep the first fatal error: later ones only follow from it.
    w.have_fatal = error->level == XML_ERR_FATAL;
  }
}

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

std::string_view local_name(std::string_view qualified) {
  const std::size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::optional<std::string_view> attr(const std::vector<Attribute>& attributes,
                                     std::string_view local,
                                     bool prefixed) {
  for (const Attribute& a : attributes) {
    const bool has_prefix = a.name.find(':') != std::string::npos;
    if (has_prefix == prefixed && local_name(a.name) == local) {
      return std::string_view(a.value);
    }
  }
  return std::nullopt;
}

std::expected<void, DocumentError> walk(std::string_view part, const EventHandler& handler) {
  if (!base::js::is_valid_utf8(part)) {
    return std::unexpected(invalid(std::string(kPartNotUtf8)));
  }
  while (part.starts_with(kBom)) {
    part.remove_prefix(kBom.size());
  }
  if (part.empty()) {
    return {};
  }
  init_once();
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = on_start;
  sax.endElementNs = on_end;
  sax.characters = on_text;
  sax.cdataBlock = on_text;
  // White space between elements is text like any other.
  sax.ignorableWhitespace = on_text;
  sax.getEntity = on_get_entity;
  sax.serror = on_error;
  Walk w;
  w.handler = &handler;
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(
      xmlCreatePushParserCtxt(&sax, &w, nullptr, 0, nullptr));
  if (!ctxt) {
    return std::unexpected(invalid(fmt::format(kPartNotWellFormed, "parser could not start")));
  }
  w.ctxt = ctxt.get();
  // HUGE lifts the parser's single-node limits (parts reach 128 MiB); its relaxed entity
  // amplification checks do not matter, since no declared entity is ever looked up here.
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_IGNORE_ENC |
                                    XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlSwitchEncoding(ctxt.get(), XML_CHAR_ENCODING_UTF8);
  constexpr std::size_t kChunk = 1 << 20;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kChunk, part.size() - at);
    const bool last = at + n == part.size();
    xmlParseChunk(ctxt.get(), part.data() + at, static_cast<int>(n), last ? 1 : 0);
    at += n;
    if (w.failure || ctxt->wellFormed == 0 || ctxt->disableSAX != 0) {
      break;
    }
  } while (at < part.size());
  if (w.failure) {
    return std::unexpected(std::move(*w.failure));
  }
  if (ctxt->wellFormed == 0) {
    const std::string msg = w.reader_message.empty() ? "malformed XML" : w.reader_message;
    return std::unexpected(invalid(fmt::format(kPartNotWellFormed, msg)));
  }
  return {};
}

}  // namespace workspace_fs::document
