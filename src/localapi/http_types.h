#pragma once
// What a request handler sees of HTTP: the request, and a writer for its reply.
// The server buffers each reply and sends it when the handler returns.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/helpers.h"

namespace vorla::localapi {

using vorla::equalFold;

class HeaderList {
public:
    // The first value of the header, or "" when absent.
    std::string get(std::string_view name) const;
    bool has(std::string_view name) const;
    // Replaces every value of the header by this one.
    void set(std::string_view name, std::string_view value);
    void add(std::string_view name, std::string_view value);
    const std::vector<std::pair<std::string, std::string>>& all() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // the path without the query, as sent
    std::string query;   // without the "?"
    HeaderList headers;
    std::string body;
    bool bodyTooLarge = false;  // the body went beyond what the server reads
    // True once the client has closed its connection (long waits give up then).
    std::function<bool()> clientGone = [] { return false; };
};

class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;
    virtual HeaderList& headers() = 0;
    // Sends the status; only the first call counts.
    virtual void writeHeader(int status) = 0;
    // Appends to the body; sends status 200 first when none was sent.
    virtual void write(std::string_view bytes) = 0;
    virtual void flush() {}
};

// The writer the server hands to its handler: everything is kept until the
// handler returns.
class BufferedResponse : public ResponseWriter {
public:
    HeaderList& headers() override { return headers_; }
    void writeHeader(int status) override {
        if (status_ == 0) status_ = status;
    }
    void write(std::string_view bytes) override {
        if (status_ == 0) status_ = 200;
        body_.append(bytes);
    }
    int status() const { return status_ == 0 ? 200 : status_; }
    const std::string& body() const { return body_; }
    const HeaderList& headerList() const { return headers_; }

private:
    HeaderList headers_;
    int status_ = 0;
    std::string body_;
};

using Handler = std::function<void(ResponseWriter&, const HttpRequest&)>;

// Plain-text reply: the text and a line feed, with nosniff.
void writePlainText(ResponseWriter& w, int status, std::string_view text);

}  // namespace vorla::localapi
