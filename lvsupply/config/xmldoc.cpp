// XML document layer of the configuration file: one DOM document over Xerces-C, branch paths and attributes.
#include "xmldoc.h"

#include "syslog.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

using namespace xercesc;

namespace {

// Loads, queries, edits and writes one XML configuration document through the Xerces-C DOM.
// Opening starts the library and builds a parser on demand, then either parses the file from
// memory or creates a document with just a root element; a parse succeeds only when the error
// handler, the resolver and the depth filter raised no objection. Branch functions walk dotted
// paths from element to element, and the typed getters and setters all go through the text of an
// attribute. Saving serialises into memory before the target file is touched. Strings are UTF-8
// outside the DOM and UTF-16 inside it.
std::string toUtf8(const XMLCh *text)
{
    if (!text)
        return {};
    return QString::fromUtf16(text).toStdString();
}

std::u16string fromUtf8(const std::string &text)
{
    return QString::fromStdString(text).toStdU16String();
}

// Refuses every external resource a document names (DTD subsets, entities, schemas): nothing outside the
// file itself is ever read. A document that asked for one is refused as a whole.
class RefuseExternalResources : public DOMLSResourceResolver {
public:
    DOMLSInput *resolveResource(const XMLCh *, const XMLCh *, const XMLCh *, const XMLCh *systemId,
                                const XMLCh *) override
    {
        // The request is only noted here, since the parser goes on with the empty input;
        // parseFile() reads the flag after the parse and turns it into a refusal.
        m_asked = true;
        m_what = toUtf8(systemId);
        // An empty input: the parser gets no bytes from anywhere.
        auto *source = new MemBufInputSource(reinterpret_cast<const XMLByte *>(""), 0, "refused", false);
        return new Wrapper4InputSource(source, true);
    }
    bool m_asked = false;
    std::string m_what;
};

RefuseExternalResources &refuser()
{
    static RefuseExternalResources r;
    return r;
}

// Stops the parse of a document nested deeper than any configuration file could be: very deep nesting
// makes parsing take time that grows much faster than the file.
constexpr int kMaxElementDepth = 32;

class DepthLimit : public DOMLSParserFilter {
public:
    FilterAction startElement(DOMElement *) override
    {
        // Counts the elements currently open: acceptNode() lowers the count again, so siblings do
        // not add up. A count of 32 is still accepted; 33 interrupts the parse, which reaches
        // parseFile() as a DOMException, and m_tripped tells that case from other DOM errors.
        if (++m_depth > kMaxElementDepth) {
            m_tripped = true;
            return FILTER_INTERRUPT;
        }
        return FILTER_ACCEPT;
    }
    // Called when an element ends (only elements are shown to the filter).
    FilterAction acceptNode(DOMNode *) override
    {
        --m_depth;
        return FILTER_ACCEPT;
    }
    // Showing only elements keeps the count balanced: a text or comment node reaching acceptNode()
    // would lower it with no matching startElement().
    DOMNodeFilter::ShowType getWhatToShow() const override { return DOMNodeFilter::SHOW_ELEMENT; }
    void reset()
    {
        m_depth = 0;
        m_tripped = false;
    }
    bool tripped() const { return m_tripped; }

private:
    int m_depth = 0;
    bool m_tripped = false;
};

DepthLimit &depthLimit()
{
    static DepthLimit limit;
    return limit;
}

// Built on first use and then shared by later parsers. Xerces allocates its own objects through a
// memory manager that Initialize() sets up, so the first call has to come after it, as in
// ensureParser().
SecurityManager &securityManager()
{
    // A configuration file never needs entities; the limit stops exponential expansion at once.
    static SecurityManager *manager = [] {
        auto *m = new SecurityManager;
        m->setEntityExpansionLimit(100);
        return m;
    }();
    return *manager;
}

std::string elementName(const DOMElement *element)
{
    return element ? toUtf8(element->getTagName()) : std::string();
}

}  // namespace

bool CDOMErrorHandler::handleError(const DOMError &domError)
{
    unsigned level = LOG_WARNING;
    if (domError.getSeverity() == DOMError::DOM_SEVERITY_ERROR)
        level = LOG_ERR;
    else if (domError.getSeverity() == DOMError::DOM_SEVERITY_FATAL_ERROR)
        level = LOG_FATAL;
    const DOMLocator *where = domError.getLocation();
    const std::string uri = where ? toUtf8(where->getURI()) : std::string();
    const long line = where ? static_cast<long>(where->getLineNumber()) : 0;
    const long column = where ? static_cast<long>(where->getColumnNumber()) : 0;
    const std::string message = toUtf8(domError.getMessage());
    syslog(level, "Configuration File: \"%s\" Line %d Column %d: \"%s\"\n", uri.c_str(), int(line), int(column),
           message.c_str());
    if (level != LOG_WARNING) {
        if (m_errors == 0)
            m_firstMessage = "Line " + std::to_string(line) + " Column " + std::to_string(column) + ": " + message;
        ++m_errors;
    }
    return true;  // go on, so that the log shows every problem of the file
}

ConfigDocument::ConfigDocument() = default;

ConfigDocument::~ConfigDocument()
{
    // Runs before the members are destroyed, so the parser is gone before the m_errorHandler it
    // points to.
    release();
}

// Can be called repeatedly: stages already done are skipped, so a second open() reuses the parser,
// and one after release() starts the library again.
bool ConfigDocument::ensureParser()
{
    if (!m_initialised) {
        try {
            XMLPlatformUtils::Initialize("en_US");
        } catch (const XMLException &e) {
            syslog(LOG_ERR, "Configuration File: \"%s\"\n", toUtf8(e.getMessage()).c_str());
            m_lastError = "The XML library could not be started.";
            return false;
        }
        // Set only after success, so that release() pairs one Terminate() with one Initialize().
        m_initialised = true;
    }
    if (m_builder)
        return true;
    static const XMLCh ls[] = {u'L', u'S', 0};
    m_implementation = DOMImplementationRegistry::getDOMImplementation(ls);
    if (!m_implementation) {
        m_lastError = "The XML library offers no document builder.";
        return false;
    }
    m_builder = m_implementation->createLSParser(DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
    DOMConfiguration *config = m_builder->getDomConfig();
    config->setParameter(XMLUni::fgDOMValidateIfSchema, true);
    config->setParameter(XMLUni::fgDOMDatatypeNormalization, true);
    // Nothing a file names outside itself is ever fetched: no external DTD, no entity or schema location.
    config->setParameter(XMLUni::fgXercesLoadExternalDTD, false);
    config->setParameter(XMLUni::fgXercesLoadSchema, false);
    config->setParameter(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    config->setParameter(XMLUni::fgDOMResourceResolver, static_cast<DOMLSResourceResolver *>(&refuser()));
    config->setParameter(XMLUni::fgXercesSecurityManager, &securityManager());
    config->setParameter(XMLUni::fgDOMErrorHandler, static_cast<DOMErrorHandler *>(&m_errorHandler));
    m_builder->setFilter(&depthLimit());
    return true;
}

// The earlier document is given up before the new path is tried, so Element pointers into it must
// not be used afterwards, even when open() fails.
bool ConfigDocument::open(const std::optional<std::string> &path)
{
    m_path = path;
    m_lastError.clear();
    // Only a created document is released here; a parsed one belongs to m_builder and goes with
    // its document pool.
    if (m_document && m_ownsDocument)
        m_document->release();
    m_document = nullptr;
    m_ownsDocument = false;
    if (!ensureParser())
        return false;

    std::error_code ec;
    if (path && !path->empty() && std::filesystem::exists(*path, ec))
        return parseFile(*path);

    syslog(LOG_WARNING, "Configuration File: File '%s' does not exist", path ? path->c_str() : "");
    try {
        // The root name is read at this moment, so setRootName() has to be called before open() to
        // have an effect.
        const std::u16string root = fromUtf8(m_rootName);
        m_document = m_implementation->createDocument(nullptr, root.c_str(), nullptr);
        m_ownsDocument = true;
    } catch (const DOMException &e) {
        syslog(LOG_ERR, "Configuration File: DOMException code is: 0x%X", unsigned(e.code));
        m_lastError = "The document could not be created.";
        return false;
    }
    return true;
}

// Reads the whole file, parses it and then applies further checks to the result. On every failing
// path m_document is null, so hasDocument() agrees with the return value.
bool ConfigDocument::parseFile(const std::string &path)
{
    syslog(LOG_INFO, "Configuration File: Parsing File '%s'", path.c_str());
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || !std::filesystem::is_regular_file(path, ec)) {
        syslog(LOG_ERR, "Configuration File: Error during parsing: '%s'", path.c_str());
        m_lastError = "The file cannot be read.";
        return false;
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory. Exactly 4 *
    // 1024 * 1024 = 4194304 bytes are still accepted, one byte more is not.
    if (size > std::uintmax_t(kMaxConfigFileBytes)) {
        syslog(LOG_ERR, "Configuration File: '%s' has %llu bytes, more than the %lld accepted", path.c_str(),
               static_cast<unsigned long long>(size), static_cast<long long>(kMaxConfigFileBytes));
        m_lastError = "The file is too large for a configuration file.";
        return false;
    }
    std::vector<char> bytes(size);
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.read(bytes.data(), std::streamsize(size))) {
        syslog(LOG_ERR, "Configuration File: Error during parsing: '%s'", path.c_str());
        m_lastError = "The file cannot be read.";
        return false;
    }

    // The handler, the resolver and the depth filter outlive a single parse; state left in them
    // would reject a good file after a bad one.
    m_errorHandler.resetErrors();
    refuser().m_asked = false;
    depthLimit().reset();
    try {
        m_builder->resetDocumentPool();
        // The bytes are handed over from memory, so the parser never interprets the path as a URL.
        auto *source = new MemBufInputSource(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(),
                                             path.c_str(), false);
        // The source does not adopt the bytes (false), so the vector has to outlive the parse,
        // while the wrapper adopts the source (true). The path serves only as the system id that
        // error messages show.
        Wrapper4InputSource input(source, true);
        m_document = m_builder->parse(&input);
    } catch (const XMLException &e) {
        syslog(LOG_ERR, "Configuration File: Error during parsing: '%s'", path.c_str());
        syslog(LOG_ERR, "Configuration File: Exception message is: %s", toUtf8(e.getMessage()).c_str());
        m_lastError = toUtf8(e.getMessage());
        m_document = nullptr;
        return false;
    } catch (const DOMException &e) {
        syslog(LOG_ERR, "Configuration File: Error during parsing: '%s'", path.c_str());
        if (depthLimit().tripped()) {
            syslog(LOG_ERR, "Configuration File: elements nested deeper than %d", kMaxElementDepth);
            m_lastError = "The elements of the file are nested too deeply.";
            m_document = nullptr;
            return false;
        }
        syslog(LOG_ERR, "Configuration File: DOMException code is: 0x%X", unsigned(e.code));
        XMLCh text[2048];
        if (DOMImplementation::loadDOMExceptionMsg(e.code, text, 2047)) {
            syslog(LOG_ERR, "Configuration File: Message is: %s", toUtf8(text).c_str());
            m_lastError = toUtf8(text);
        }
        m_document = nullptr;
        return false;
    } catch (...) {
        syslog(LOG_ERR, "Configuration File: Unexpected exception during parsing: '%s'", path.c_str());
        m_lastError = "Unexpected error while reading the file.";
        m_document = nullptr;
        return false;
    }
    // handleError() lets the parser go on after errors, so a document may exist although the file
    // is faulty; the error count decides. The pointer is dropped without release() because the
    // parser owns the document.
    if (m_errorHandler.errors() != 0 || !m_document) {
        m_lastError = m_errorHandler.firstMessage().empty() ? "The file is not a valid XML document."
                                                             : m_errorHandler.firstMessage();
        m_document = nullptr;
        return false;
    }
    // Document type declarations bring entities and external subsets; configuration files never have one.
    if (m_document->getDoctype() || refuser().m_asked) {
        // m_what may still hold a name from an earlier parse, so it is printed only while m_asked
        // is set.
        syslog(LOG_ERR, "Configuration File: '%s' declares a document type or external resource%s%s; refused",
               path.c_str(), refuser().m_asked ? " " : "", refuser().m_asked ? refuser().m_what.c_str() : "");
        m_lastError = "Document type declarations and external references are not accepted.";
        m_document = nullptr;
        return false;
    }
    if (!m_document->getDocumentElement()) {
        m_lastError = "The file holds no root element.";
        m_document = nullptr;
        return false;
    }
    return true;
}

bool ConfigDocument::save(const std::string &path)
{
    m_lastError.clear();
    // A document opened without a path takes the first path it is saved to; one opened with a path
    // keeps it, even when saved elsewhere.
    if (!m_path || m_path->empty())
        m_path = path;
    if (!m_document || !m_implementation) {
        syslog(LOG_ERR, "Exception message is: %s", "no document");
        m_lastError = "There is no document to save.";
        return false;
    }
    QByteArray bytes;
    DOMLSSerializer *serializer = nullptr;
    DOMLSOutput *output = nullptr;
    try {
        serializer = m_implementation->createLSSerializer();
        if (serializer->getDomConfig()->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true))
            serializer->getDomConfig()->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
        MemBufFormatTarget target;
        output = m_implementation->createLSOutput();
        static const XMLCh utf8[] = {u'U', u'T', u'F', u'-', u'8', 0};
        output->setEncoding(utf8);
        output->setByteStream(&target);
        // The bytes are copied out while target still exists, because its buffer goes with it at
        // the end of the block.
        const bool written = serializer->write(m_document, output);
        if (written)
            bytes = QByteArray(reinterpret_cast<const char *>(target.getRawBuffer()), qsizetype(target.getLen()));
        output->release();
        serializer->release();
        if (!written) {
            syslog(LOG_ERR, "Exception message is: %s", "serializer failed");
            m_lastError = "The document could not be written.";
            return false;
        }
    } catch (const XMLException &e) {
        syslog(LOG_ERR, "Exception message is: %s", toUtf8(e.getMessage()).c_str());
        m_lastError = toUtf8(e.getMessage());
        return false;
    } catch (const DOMException &e) {
        syslog(LOG_ERR, "Exception message is: %s", toUtf8(e.getMessage()).c_str());
        m_lastError = toUtf8(e.getMessage());
        return false;
    } catch (...) {
        syslog(LOG_ERR, "Unexpected exception");
        m_lastError = "Unexpected error while writing the file.";
        return false;
    }

    // Written to a temporary file beside the target and renamed at the end: a failed save leaves the old
    // file as it was.
    QSaveFile file(QString::fromStdString(path));
    // The three steps run in this order and stop at the first failure. A short write counts as a
    // failure too, and without commit() QSaveFile discards its temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        syslog(LOG_ERR, "Exception message is: %s", file.errorString().toStdString().c_str());
        m_lastError = file.errorString().toStdString();
        return false;
    }
    return true;
}

// The order matters: a created document first, then the parser with its documents, and Terminate()
// last, because the earlier calls still need the library. Pointers and flags are reset, so a
// second call does nothing and open() can start afresh.
void ConfigDocument::release()
{
    if (m_document && m_ownsDocument)
        m_document->release();
    m_document = nullptr;
    m_ownsDocument = false;
    if (m_builder)
        m_builder->release();  // also frees the documents it parsed
    m_builder = nullptr;
    m_implementation = nullptr;
    if (m_initialised)
        XMLPlatformUtils::Terminate();
    m_initialised = false;
}

ConfigDocument::Element *ConfigDocument::root() const
{
    return m_document ? m_document->getDocumentElement() : nullptr;
}

namespace {

// The element matches when it is named by the path; with more components, its name only has to begin with
// the first one and the rest is searched among its children.
DOMElement *matchPath(DOMElement *element, const std::string &path)
{
    // Example: the path "Ch.Limit" tested on an element "Ch7" has first = "Ch", which begins the
    // name, so "Limit" is searched among the children of "Ch7". There it is the last component and
    // has to equal the whole name; "Limits" would not do.
    const std::string name = elementName(element);
    const auto dot = path.find('.');
    if (dot == std::string::npos)
        return name == path ? element : nullptr;
    const std::string first = path.substr(0, dot);
    if (name.compare(0, first.size(), first) != 0)
        return nullptr;
    return ConfigDocument::findBranch(element, path.substr(dot + 1));
}

}  // namespace

// A child that fits the first component but lacks the rest gives none, and the loop goes on with
// its next sibling: with children "Ch1" (no "Limit") and "Ch2" (with one), "Ch.Limit" leads into
// "Ch2". The name of start itself is not part of the path.
ConfigDocument::Element *ConfigDocument::findBranch(Element *start, const std::string &path)
{
    if (!start)
        return nullptr;
    for (DOMElement *child = start->getFirstElementChild(); child; child = child->getNextElementSibling()) {
        if (DOMElement *found = matchPath(child, path))
            return found;
    }
    return nullptr;
}

ConfigDocument::Element *ConfigDocument::findBranch(const std::string &path) const
{
    return findBranch(root(), path);
}

// Compares whole names, so for "Ch.Limit" it passes over "Ch7", which findBranch() would enter,
// and creates "Ch". It follows the first child of equal name without trying later ones. start must
// not be null.
ConfigDocument::Element *ConfigDocument::getOrCreateBranch(Element *start, const std::string &path)
{
    const auto dot = path.find('.');
    const std::string first = path.substr(0, dot);
    DOMElement *child = start->getFirstElementChild();
    for (; child; child = child->getNextElementSibling()) {
        if (elementName(child) == first)
            break;
    }
    if (!child) {
        const std::u16string name = fromUtf8(first);
        // A DOM node can only be appended within the document that created it, so the element
        // comes from the owner document of start.
        child = start->getOwnerDocument()->createElement(name.c_str());
        start->appendChild(child);
    }
    if (dot == std::string::npos)
        return child;
    return getOrCreateBranch(child, path.substr(dot + 1));
}

ConfigDocument::Element *ConfigDocument::getOrCreateBranch(const std::string &path)
{
    // Needs an open document, since root() is null without one.
    return getOrCreateBranch(root(), path);
}

// An attribute that is present but empty yields an empty string, not none: getInteger() and
// getDouble() log it as a bad value, while a missing attribute stays silent.
std::optional<std::string> ConfigDocument::attributeText(const Element *element, const std::string &name)
{
    if (!element || !element->hasAttributes())
        return std::nullopt;
    const std::u16string key = fromUtf8(name);
    const DOMAttr *attr = element->getAttributeNode(key.c_str());
    if (!attr)
        return std::nullopt;
    return toUtf8(attr->getValue());
}

// Base 0 lets strtoll() choose the base from the prefix: "0x1F" gives 31, "010" gives 8, "10"
// gives 10. For "12 V" it stops behind the 2, the blank is skipped and the "V" makes the text
// invalid.
std::optional<std::int64_t> ConfigDocument::parseInteger(const std::string &text)
{
    const char *begin = text.c_str();
    while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r')
        ++begin;
    if (!*begin)
        return std::nullopt;
    // strtoll() reports overflow through errno and never clears it, so a stale ERANGE would reject
    // a good number.
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(begin, &end, 0);
    if (end == begin || errno == ERANGE)
        return std::nullopt;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    if (*end)
        return std::nullopt;
    return value;
}

// std::from_chars() ignores the locale but accepts neither leading blanks nor a plus sign, so both
// are removed first: " +1.50 " becomes "1.50".
std::optional<double> ConfigDocument::parseDouble(const std::string &text)
{
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    std::size_t last = text.find_last_not_of(" \t\r\n");
    std::string_view view(text.data() + first, last - first + 1);
    if (!view.empty() && view.front() == '+')
        view.remove_prefix(1);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    // The whole text has to be consumed: "1,5" stops at the comma and is refused. The text "inf"
    // is read without error and is caught only by isfinite().
    if (ec != std::errc() || ptr != view.data() + view.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A false result means that out was not touched, so a caller can preset a default.
bool ConfigDocument::getInteger(const Element *element, const std::string &name, std::int32_t &out)
{
    const auto text = attributeText(element, name);
    if (!text)
        return false;
    const auto value = parseInteger(*text);
    // parseInteger() returns 64 bits, so the narrower range is tested before the cast:
    // "0xFFFFFFFF" is 4294967295, above 2147483647, and is refused instead of becoming -1.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        syslog(LOG_WARNING, "Configuration File: Branch \"%s\" Attribut \"%s\": bad integer value",
               elementName(element).c_str(), name.c_str());
        return false;
    }
    out = std::int32_t(*value);
    return true;
}

// As with getInteger(), out changes only on success.
bool ConfigDocument::getDouble(const Element *element, const std::string &name, double &out)
{
    const auto text = attributeText(element, name);
    if (!text)
        return false;
    const auto value = parseDouble(*text);
    if (!value) {
        syslog(LOG_WARNING, "Configuration File: Branch \"%s\" Attribut \"%s\": bad double value",
               elementName(element).c_str(), name.c_str());
        return false;
    }
    out = *value;
    return true;
}

void ConfigDocument::setText(Element *element, const std::string &name, const std::string &text)
{
    const std::u16string key = fromUtf8(name);
    std::u16string value = fromUtf8(text);
    // A character XML cannot hold (a control byte of a module's firmware name) would fail the whole save:
    // it is written as the replacement character.
    for (char16_t &c : value) {
        // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0
        // allows: 0x01 becomes U+FFFD, a tab stays.
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF)
            c = 0xFFFD;
    }
    element->setAttribute(key.c_str(), value.c_str());
}

void ConfigDocument::setInteger(Element *element, const std::string &name, std::int32_t value)
{
    setText(element, name, std::to_string(value));
}

// Separate from setInteger() so that 4294967295 is written as such and not as -1.
void ConfigDocument::setUnsigned(Element *element, const std::string &name, std::uint32_t value)
{
    setText(element, name, std::to_string(value));
}

std::string ConfigDocument::formatDouble(double value)
{
    // "%.20G" in the C locale: the program's locale may use a decimal comma.
    char buffer[64];
    // Twenty significant digits are more than the 17 a double needs to be read back exactly, so
    // 0.1 becomes 0.10000000000000000555, while 1.5 stays 1.5. The longest such text fits well
    // within 64 characters.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 20);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    for (char &c : text) {
        if (c == 'e')
            c = 'E';
        else if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');  // INF, NAN as printf's %G spells them
    }
    return text;
}

void ConfigDocument::setDouble(Element *element, const std::string &name, double value)
{
    setText(element, name, formatDouble(value));
}
