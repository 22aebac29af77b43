/*
 * Runs a small HTTP or TLS server on loopback sockets and keeps what clients sent for a test to
 * inspect. The constructor loads the certificates when given, listens, and starts acceptLoop,
 * which hands each accepted socket to serve on a thread of its own. serve reads a request, records
 * it under fLock, asks the handler for an answer and writes that back. fStopping ends the accept
 * loop and, with fStopped, wakes answers left hanging, so the destructor can join the threads.
 * makeTestCertificates produces the PEM texts that the constructor parses again.
 */
#include "LoopbackHttpServer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace PevrelTest {

namespace {

// Tested before each read, so a head may pass the limit by up to one buffer. A head still without
// its blank line at that point is neither recorded nor answered.
constexpr size_t kMaxHeadBytes = 1 << 20;
constexpr size_t kMaxBodyBytes = 64u << 20;
// Limits each socket receive or send, not the exchange as a whole: a client that keeps trickling
// bytes starts the wait afresh.
constexpr int kIoTimeoutSeconds = 5;

std::string lowerCase(std::string iText)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(iText.begin(), iText.end(), iText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return iText;
}

// ---- Certificates ---------------------------------------------------------------

void addExtension(X509* ioCertificate, X509* iIssuer, int iNid, const char* iValue)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context tells OpenSSL which certificates the extension text is about: "hash" is computed
    // from the public key of ioCertificate, so that key must be set before this call.
    X509V3_set_ctx(&context, iIssuer, ioCertificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, iNid, iValue);
    if (extension == nullptr)
        throw std::runtime_error("test certificate: bad extension");
    // X509_add_ext stores a copy, at the end for -1, so the extension made here must still be
    // freed.
    X509_add_ext(ioCertificate, extension, -1);
    X509_EXTENSION_free(extension);
}

/// A certificate for the key; self-signed when there is no issuer.
X509* makeCertificate(EVP_PKEY* iKey, const char* iCommonName, X509* iIssuer, EVP_PKEY* iIssuerKey, long iSerial)
{
    X509* certificate = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), iSerial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, iKey);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(iCommonName), -1,
                               -1, 0);
    // Having no issuer decides everything that follows: the certificate names itself as issuer,
    // gets the CA extensions and is signed with its own key.
    const bool isCa = iIssuer == nullptr;
    X509_set_issuer_name(certificate, isCa ? name : X509_get_subject_name(iIssuer));
    X509* issuer = isCa ? certificate : iIssuer;
    addExtension(certificate, issuer, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "CA:FALSE");
    addExtension(certificate, issuer, NID_key_usage,
                 isCa ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    addExtension(certificate, issuer, NID_subject_key_identifier, "hash");
    if (!isCa)
    {
        addExtension(certificate, issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(certificate, issuer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above. X509_sign returns the signature's size, hence 0 for failure. The caller owns the
    // certificate returned.
    if (X509_sign(certificate, isCa ? iKey : iIssuerKey, EVP_sha256()) == 0)
        throw std::runtime_error("test certificate: signing failed");
    return certificate;
}

// Lets iWrite print into a memory BIO. The text is copied before BIO_free because BIO_get_mem_data
// yields a pointer into the BIO's own buffer.
template <typename tWrite>
std::string toPem(tWrite&& iWrite)
{
    BIO* bio = BIO_new(BIO_s_mem());
    iWrite(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    return pem;
}

// ---- Connections ----------------------------------------------------------------

class cChannel
{
public:
    // Borrows both handles: serve frees the SSL object and closes the socket once the channel is
    // no longer used. A null iSsl selects plain socket calls.
    cChannel(int iSocket, SSL* iSsl) : fSocket(iSocket), fSsl(iSsl) {}
    long read(char* oData, size_t iSize)
    {
        if (fSsl != nullptr)
            return SSL_read(fSsl, oData, static_cast<int>(iSize));
        return ::recv(fSocket, oData, iSize, 0);
    }
    // Repeats because a send may take only part of the bytes. False means that the peer has gone,
    // the time ran out or TLS failed, possibly after some bytes went out.
    bool writeAll(const std::string& iBytes)
    {
        size_t done = 0;
        while (done < iBytes.size())
        {
            const long written = fSsl != nullptr
                                     ? SSL_write(fSsl, iBytes.data() + done, static_cast<int>(iBytes.size() - done))
                                     : ::send(fSocket, iBytes.data() + done, iBytes.size() - done, MSG_NOSIGNAL);
            if (written <= 0)
                return false;
            done += static_cast<size_t>(written);
        }
        return true;
    }

private:
    int fSocket;
    SSL* fSsl;
};

// Expects the head up to and including the line end of its last header. "GET /a HTTP/1.1\r\nHost:
// x\r\n" has 26 characters: the request line ends at 15, the header starts at 17 and ends at 24,
// and 24 + 2 is no longer below 26, so the loop stops.
bool parseHead(const std::string& iHead, sHttpExchange& oExchange)
{
    size_t lineEnd = iHead.find("\r\n");
    const std::string requestLine = iHead.substr(0, lineEnd);
    const size_t firstBlank = requestLine.find(' ');
    // Without a first blank, npos + 1 wraps to 0 and this search finds nothing either, so checking
    // both afterwards is enough.
    const size_t secondBlank = requestLine.find(' ', firstBlank + 1);
    if (firstBlank == std::string::npos || secondBlank == std::string::npos)
        return false;
    oExchange.fMethod = requestLine.substr(0, firstBlank);
    oExchange.fTarget = requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    while (lineEnd != std::string::npos && lineEnd + 2 < iHead.size())
    {
        const size_t start = lineEnd + 2;
        lineEnd = iHead.find("\r\n", start);
        const std::string line = iHead.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        size_t valueStart = colon + 1;
        while (valueStart < line.size() && line[valueStart] == ' ')
            ++valueStart;
        // Names keep their case and repeated headers stay separate, in the order received; the
        // lookups ignore case instead.
        oExchange.fHeaders.emplace_back(line.substr(0, colon), line.substr(valueStart));
    }
    return true;
}

// Statuses without an entry, such as the 500 for a throwing handler, get a placeholder phrase;
// clients act on the number.
const char* reasonOf(int iStatus)
{
    switch (iStatus)
    {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
    }
}

} // namespace

std::string sHttpExchange::header(const std::string& iName) const
{
    for (const auto& [name, value] : fHeaders)
        if (lowerCase(name) == lowerCase(iName))
            return value;
    return {};
}

// Tells an absent header from one sent with an empty value, for which header() returns "" alike.
bool sHttpExchange::hasHeader(const std::string& iName) const
{
    for (const auto& header : fHeaders)
        if (lowerCase(header.first) == lowerCase(iName))
            return true;
    return false;
}

sTestCertificates makeTestCertificates()
{
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* serverKey = EVP_EC_gen("P-256");
    if (caKey == nullptr || serverKey == nullptr)
        throw std::runtime_error("test certificate: no key");
    // The CA comes first because its name and key go into the server certificate.
    X509* ca = makeCertificate(caKey, "Pevrel Test CA", nullptr, nullptr, 1);
    X509* server = makeCertificate(serverKey, "127.0.0.1", ca, caKey, 2);
    sTestCertificates certificates;
    certificates.fCaPem = toPem([&](BIO* ioBio) { PEM_write_bio_X509(ioBio, ca); });
    certificates.fServerCertificatePem = toPem([&](BIO* ioBio) { PEM_write_bio_X509(ioBio, server); });
    certificates.fServerKeyPem = toPem(
        [&](BIO* ioBio) { PEM_write_bio_PrivateKey(ioBio, serverKey, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(serverKey);
    EVP_PKEY_free(caKey);
    return certificates;
}

cLoopbackHttpServer::cLoopbackHttpServer(tHttpHandler iHandler, const sTestCertificates* iTls)
    : fHandler(std::move(iHandler))
{
    // Applies to the whole process and stays in force after the server is gone. SSL_write has no
    // counterpart to MSG_NOSIGNAL, so without this a client hanging up could end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    if (iTls != nullptr)
    {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        // The deleter lets the member be a shared_ptr<void>, which keeps OpenSSL's types out of
        // the header.
        fTlsContext.reset(context, [](void* iContext) { SSL_CTX_free(static_cast<SSL_CTX*>(iContext)); });
        BIO* certificateBio = BIO_new_mem_buf(iTls->fServerCertificatePem.data(),
                                              static_cast<int>(iTls->fServerCertificatePem.size()));
        BIO* keyBio = BIO_new_mem_buf(iTls->fServerKeyPem.data(), static_cast<int>(iTls->fServerKeyPem.size()));
        X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        // The context takes its own references to the certificate and key, so the local ones are
        // released below whether or not this succeeded.
        const bool ok = certificate != nullptr && key != nullptr && SSL_CTX_use_certificate(context, certificate) == 1
                        && SSL_CTX_use_PrivateKey(context, key) == 1;
        X509_free(certificate);
        EVP_PKEY_free(key);
        BIO_free(certificateBio);
        BIO_free(keyBio);
        if (!ok)
            throw std::runtime_error("loopback server: bad test certificate");
    }
    fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, which makes the kernel choose a free one; getsockname then reads back
    // which.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fListener < 0 || ::bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(fListener, 64) != 0
        || ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        if (fListener >= 0)
            ::close(fListener);
        throw std::runtime_error("loopback server: cannot listen");
    }
    fPort = ntohs(address.sin_port);
    // Started last, since the thread uses the listener at once. A client may connect as soon as
    // the constructor returns: the kernel queues connections until they are accepted.
    fAcceptor = std::thread([this] { acceptLoop(); });
}

cLoopbackHttpServer::~cLoopbackHttpServer()
{
    {
        // Setting the flag under the lock closes the gap between a hanging thread's check of it
        // and its sleep; otherwise the notification could fall in between and be lost.
        std::lock_guard<std::mutex> hold(fLock);
        fStopping = true;
    }
    fStopped.notify_all();
    // After this join nothing adds or erases connections, so the loop below needs no lock. Holding
    // fLock there would deadlock with threads that still have to record an exchange.
    fAcceptor.join();
    ::close(fListener);
    for (sConnection& connection : fConnections)
        connection.fThread.join();
}

std::string cLoopbackHttpServer::url(const std::string& iPath, const std::string& iHost) const
{
    return std::string(fTlsContext != nullptr ? "https://" : "http://") + iHost + ":" + std::to_string(fPort) + iPath;
}

// Returns a copy made under the lock, so a test may call it while connections are still being
// served.
std::vector<sHttpExchange> cLoopbackHttpServer::exchanges() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fExchanges;
}

int cLoopbackHttpServer::closedPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

void cLoopbackHttpServer::acceptLoop()
{
    while (!fStopping)
    {
        pollfd waiting{fListener, POLLIN, 0};
        // The 50 ms limit is what lets the loop notice fStopping when no client connects.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int socket = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        // Set before the thread starts, so the TLS handshake is bounded too: OpenSSL reads and
        // writes through this same socket.
        timeval timeout{kIoTimeoutSeconds, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        std::lock_guard<std::mutex> hold(fLock);
        for (auto connection = fConnections.begin(); connection != fConnections.end();)
        {
            if (connection->fDone->load())
            {
                // fDone is set after serve has returned, so the thread needs fLock no more and
                // joining it while holding the lock cannot deadlock.
                connection->fThread.join();
                connection = fConnections.erase(connection);
            }
            else
                ++connection;
        }
        // Shared rather than a plain member, because the vector moves its elements when it grows
        // or erases, while the running thread needs an address that stays put.
        auto done = std::make_shared<std::atomic<bool>>(false);
        fConnections.push_back({std::thread([this, socket, done] {
                                    serve(socket);
                                    done->store(true);
                                }),
                                done});
    }
}

void cLoopbackHttpServer::serve(int iSocket)
{
    SSL* ssl = nullptr;
    if (fTlsContext != nullptr)
    {
        ssl = SSL_new(static_cast<SSL_CTX*>(fTlsContext.get()));
        SSL_set_fd(ssl, iSocket);
        // A client that breaks off the handshake, for instance because it rejects the certificate,
        // leaves neither an exchange nor a count.
        if (SSL_accept(ssl) <= 0)
        {
            SSL_free(ssl);
            ::close(iSocket);
            return;
        }
    }
    cChannel channel(iSocket, ssl);
    std::string received;
    char buffer[16384];
    size_t headEnd = std::string::npos;
    // The head may arrive in pieces, and the last piece may already hold the start of the body.
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos && received.size() < kMaxHeadBytes)
    {
        const long count = channel.read(buffer, sizeof buffer);
        if (count <= 0)
            break;
        received.append(buffer, static_cast<size_t>(count));
    }
    sHttpExchange exchange;
    if (headEnd != std::string::npos && parseHead(received.substr(0, headEnd + 2), exchange))
    {
        // Such a client holds its body back until it sees this interim answer, so it must go out
        // before the body is read.
        if (lowerCase(exchange.header("Expect")) == "100-continue")
            channel.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
        // A missing or non-numeric length parses as 0: the body is then whatever arrived together
        // with the head.
        const size_t length = std::min(static_cast<size_t>(std::strtoull(exchange.header("Content-Length").c_str(),
                                                                          nullptr, 10)),
                                       kMaxBodyBytes);
        exchange.fBody = received.substr(headEnd + 4);
        while (exchange.fBody.size() < length)
        {
            const long count = channel.read(buffer, std::min(sizeof buffer, length - exchange.fBody.size()));
            // A body cut short by the client or the timeout is still recorded and answered, with
            // the bytes that came.
            if (count <= 0)
                break;
            exchange.fBody.append(buffer, static_cast<size_t>(count));
        }
        {
            std::lock_guard<std::mutex> hold(fLock);
            fExchanges.push_back(exchange);
        }
        // Counted after recording, so a test that waits for startedCount() to rise finds the
        // request in exchanges(), even if its answer hangs.
        ++fStarted;
        sHttpAnswer answer;
        try
        {
            answer = fHandler(exchange);
        }
        catch (...)
        {
            // An exception leaving the thread's function would terminate the whole process, so it
            // becomes a 500 with an empty body.
            answer.fStatus = 500;
        }
        if (answer.fHang)
        {
            std::unique_lock<std::mutex> hold(fLock);
            // The wait releases fLock while it sleeps, so other connections carry on.
            fStopped.wait(hold, [this] { return fStopping.load(); });
        }
        else
        {
            std::string response = "HTTP/1.1 " + std::to_string(answer.fStatus) + " " + reasonOf(answer.fStatus)
                                   + "\r\nConnection: close\r\n";
            // HTTP does not allow a Content-Length in a 204 answer.
            if (answer.fStatus != 204)
                response += "Content-Length: " + std::to_string(answer.fBody.size()) + "\r\n";
            for (const auto& [name, value] : answer.fHeaders)
                response += name + ": " + value + "\r\n";
            response += "\r\n" + answer.fBody;
            channel.writeAll(response);
        }
    }
    if (ssl != nullptr)
    {
        // Sends TLS's closing notice while the socket is still open, by which a client tells a
        // finished answer from a truncated one.
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ::shutdown(iSocket, SHUT_RDWR);
    ::close(iSocket);
}

} // namespace PevrelTest
