// A plain libcurl client for the integration tests of servers: the standard client road, with
// none of the launcher's own HTTP code in it, so what a test sees is what any client would.
//
// What a test may rely on:
//  * Redirects are never followed (a reply's Location is there to read), no proxy from the
//    environment is used, and a transfer gives up after kCurlGuardMs, which only keeps a broken
//    server from hanging the suite.
//  * Reusing one Client reuses its pooled connection, as the launcher's client does.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_server.hpp"

namespace vestrilo::test {

// Long enough never to fire in a healthy run; it only keeps a broken server
// from hanging the suite.
inline constexpr long kCurlGuardMs = 30'000;

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    HeaderMap headers;  // of the final response (after any 100 Continue)
    long new_connections = -1;
    std::string error;
};

// One libcurl easy handle; reusing it reuses its pooled connection, as the
// launcher's client does.
class Client {
  public:
    using Configure = std::function<void(CURL*)>;

    Client() {
        static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (global != CURLE_OK) throw std::runtime_error("curl_global_init failed");
        handle_.reset(curl_easy_init());
        if (!handle_) throw std::runtime_error("curl_easy_init failed");
    }

    Reply perform(const std::string& url, const Configure& configure = {},
                  const std::vector<std::string>& headers = {}) {
        CURL* h = handle_.get();
        curl_easy_reset(h);
        Reply reply;
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // Never let a proxy from the environment see loopback traffic.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kCurlGuardMs);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Client::on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Client::on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply.headers);
        curl_slist* list = nullptr;
        for (const auto& header : headers)
            list = curl_slist_append(list, header.c_str());
        const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list{
            list, &curl_slist_free_all};
        if (list != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
        if (configure) configure(h);

        reply.code = curl_easy_perform(h);
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
        curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &reply.new_connections);
        reply.error = error;
        return reply;
    }

    Reply get(const std::string& url, const std::vector<std::string>& headers = {}) {
        return perform(url, {}, headers);
    }

    Reply post(const std::string& url, const std::string& body,
               const std::vector<std::string>& headers = {}) {
        return perform(
            url,
            [&body](CURL* h) {
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(body.size()));
            },
            headers);
    }

  private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* sink) {
        static_cast<std::string*>(sink)->append(data, size * n);
        return size * n;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* sink) {
        auto& headers = *static_cast<HeaderMap*>(sink);
        std::string_view line{data, size * n};
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            headers = HeaderMap{};  // a new response (e.g. after 100 Continue) starts
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            headers.add(std::string{line.substr(0, colon)}, std::string{value});
        }
        return size * n;
    }

    struct Cleanup {
        void operator()(CURL* h) const { curl_easy_cleanup(h); }
    };
    std::unique_ptr<CURL, Cleanup> handle_;
};

inline Reply fetch(const std::string& url, const std::vector<std::string>& headers = {}) {
    return Client{}.get(url, headers);
}

}  // namespace vestrilo::test
