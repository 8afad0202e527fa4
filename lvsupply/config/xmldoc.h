// XML document layer of the configuration file: one DOM document over Xerces-C, branch paths and attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <xercesc/dom/DOMErrorHandler.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
class DOMImplementation;
class DOMLSParser;
XERCES_CPP_NAMESPACE_END

// Counts the parse errors of one parse and logs every problem with its place in the file.
class CDOMErrorHandler : public xercesc::DOMErrorHandler {
public:
    ~CDOMErrorHandler() override = default;
    bool handleError(const xercesc::DOMError &domError) override;
    void resetErrors() { m_errors = 0; m_firstMessage.clear(); }
    unsigned errors() const { return m_errors; }
    // "Line %d Column %d: <message>" of the first error, for the user.
    const std::string &firstMessage() const { return m_firstMessage; }

private:
    unsigned m_errors = 0;
    std::string m_firstMessage;
};

// Largest configuration file the parser accepts; a full 127-channel file is far below it.
constexpr std::int64_t kMaxConfigFileBytes = 4 * 1024 * 1024;

// One configuration document. Main thread only, one file operation at a time:
// open -> branch and attribute operations -> save (writing only) -> release.
class ConfigDocument {
public:
    using Element = xercesc::DOMElement;

    ConfigDocument();
    ~ConfigDocument();
    ConfigDocument(const ConfigDocument &) = delete;
    ConfigDocument &operator=(const ConfigDocument &) = delete;

    // Name of the root element of a newly created document.
    void setRootName(const std::string &name) { m_rootName = name; }
    const std::string &rootName() const { return m_rootName; }

    // Parses the file at path, or creates an empty document with the root element when no path is given or
    // the file does not exist. Returns true when a usable document exists. A file that does not parse, is
    // too large, or declares a document type (DTDs and entities are never loaded or expanded) returns false;
    // lastError() then says why.
    bool open(const std::optional<std::string> &path);
    // Writes the document with indentation; the old file is replaced only when the whole new one was written.
    bool save(const std::string &path);
    // Drops the document and the parser.
    void release();

    bool hasDocument() const { return m_document != nullptr; }
    Element *root() const;
    const std::optional<std::string> &path() const { return m_path; }
    // Reason of the last failed open or save, for the user (empty when none).
    const std::string &lastError() const { return m_lastError; }

    // First child element of start (document order) matching the dotted path; none when there is none.
    static Element *findBranch(Element *start, const std::string &path);
    Element *findBranch(const std::string &path) const;
    // As findBranch, but creates every missing component (exact names) as the last child; never none.
    static Element *getOrCreateBranch(Element *start, const std::string &path);
    Element *getOrCreateBranch(const std::string &path);

    // Attribute value (UTF-8) or none.
    static std::optional<std::string> attributeText(const Element *element, const std::string &name);
    // "%i" rules: decimal, 0x hexadecimal, leading-zero octal; the whole text must be a number in the
    // 32-bit range. A bad value is logged and counts as absent.
    static bool getInteger(const Element *element, const std::string &name, std::int32_t &out);
    // Decimal floating-point text (C locale); a bad or non-finite value is logged and counts as absent.
    static bool getDouble(const Element *element, const std::string &name, double &out);

    // Text (UTF-8) as an attribute; characters XML 1.0 cannot hold become U+FFFD.
    static void setText(Element *element, const std::string &name, const std::string &text);
    static void setInteger(Element *element, const std::string &name, std::int32_t value);   // "%d"
    static void setUnsigned(Element *element, const std::string &name, std::uint32_t value); // "%u"
    static void setDouble(Element *element, const std::string &name, double value);          // "%.20G"

    // Number texts exactly as the file holds them (C locale whatever the program's locale is).
    static std::string formatDouble(double value);
    static std::optional<std::int64_t> parseInteger(const std::string &text);
    static std::optional<double> parseDouble(const std::string &text);

private:
    bool ensureParser();
    bool parseFile(const std::string &path);

    xercesc::DOMImplementation *m_implementation = nullptr;
    xercesc::DOMLSParser *m_builder = nullptr;
    xercesc::DOMDocument *m_document = nullptr;
    bool m_ownsDocument = false;  // created documents are ours; parsed ones belong to the parser
    bool m_initialised = false;
    CDOMErrorHandler m_errorHandler;
    std::string m_rootName = "PsConfig";
    std::optional<std::string> m_path;
    std::string m_lastError;
};
