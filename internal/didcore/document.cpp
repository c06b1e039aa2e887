// Binding of DID documents to and from JSON through the JSON layer's Reader
// and Writer. The Reader already refuses a member of the wrong JSON type, so
// the strict shapes follow from declaring each field with its one type.
#include "didcore/document.h"

namespace sealwick::didcore {

void ReadJSON(json::Reader& r, VerificationMethod& out) {
  r.String("id", out.ID);
  r.String("type", out.Type);
  r.String("controller", out.Controller);
  r.String("publicKeyMultibase", out.PublicKeyMultibase);
  r.String("created", out.Created);
  r.String("deactivated", out.Deactivated);
  std::optional<json::Value> jwk;
  r.Any("publicKeyJwk", jwk);
  if (jwk && jwk->is_object()) {
    json::Reader members(*jwk);
    auto text = [&](std::string_view name, std::string& field) {
      const json::Value* v = members.Find(name);
      if (v && v->is_string()) field = v->get<std::string>();
    };
    PublicKeyJWK key;
    text("kty", key.Kty);
    text("crv", key.Crv);
    text("x", key.X);
    out.PublicKeyJwk = std::move(key);
  }
}

void ReadJSON(json::Reader& r, Service& out) {
  r.String("id", out.ID);
  r.String("type", out.Type);
  r.String("serviceEndpoint", out.ServiceEndpoint);
  r.String("apiUrl", out.APIUrl);
}

void ReadJSON(json::Reader& r, DNSSecAnchor& out) {
  r.Int("keyTag", out.KeyTag);
  r.Int("algorithm", out.Algorithm);
  r.Int("digestType", out.DigestType);
  r.String("digest", out.Digest);
}

void ReadJSON(json::Reader& r, DIDDocument& out) {
  r.StringList("@context", out.Context);
  r.String("id", out.ID);
  r.List("verificationMethod", out.VerificationMethod);
  r.StringList("authentication", out.Authentication);
  r.StringList("assertionMethod", out.AssertionMethod);
  r.StringList("keyAgreement", out.KeyAgreement);
  r.List("service", out.Service);
  r.Object("dnsSecAnchor", out.DNSSecAnchor);
  r.List("keyHistory", out.KeyHistory);
}

void WriteJSON(json::Writer& w, const VerificationMethod& vm) {
  w.BeginObject();
  w.Member("id", vm.ID);
  w.Member("type", vm.Type);
  w.Member("controller", vm.Controller);
  w.Member("publicKeyMultibase", vm.PublicKeyMultibase);
  w.MemberOmitEmpty("created", vm.Created);
  w.MemberOmitEmpty("deactivated", vm.Deactivated);
  if (vm.PublicKeyJwk) {
    w.Key("publicKeyJwk");
    w.BeginObject();
    w.Member("kty", vm.PublicKeyJwk->Kty);
    w.Member("crv", vm.PublicKeyJwk->Crv);
    w.Member("x", vm.PublicKeyJwk->X);
    w.EndObject();
  }
  w.EndObject();
}

void WriteJSON(json::Writer& w, const Service& s) {
  w.BeginObject();
  w.Member("id", s.ID);
  w.Member("type", s.Type);
  w.Member("serviceEndpoint", s.ServiceEndpoint);
  w.MemberOmitEmpty("apiUrl", s.APIUrl);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const DNSSecAnchor& a) {
  w.BeginObject();
  w.Member("keyTag", a.KeyTag);
  w.Member("algorithm", a.Algorithm);
  w.Member("digestType", a.DigestType);
  w.Member("digest", a.Digest);
  w.EndObject();
}

namespace {

template <class T>
void writeList(json::Writer& w, std::string_view key, const std::vector<T>& list) {
  w.Key(key);
  w.BeginArray();
  for (const T& item : list) WriteJSON(w, item);
  w.EndArray();
}

// A list that is absent is written as null.
template <class T>
void writeList(json::Writer& w, std::string_view key, const std::optional<std::vector<T>>& list) {
  if (!list) {
    w.Key(key);
    w.Null();
    return;
  }
  writeList(w, key, *list);
}

template <class T>
void writeListOmitEmpty(json::Writer& w, std::string_view key,
                        const std::optional<std::vector<T>>& list) {
  if (list && !list->empty()) writeList(w, key, *list);
}

}  // namespace

void WriteJSON(json::Writer& w, const DIDDocument& doc) {
  w.BeginObject();
  w.StringList("@context", doc.Context);
  w.Member("id", doc.ID);
  writeList(w, "verificationMethod", doc.VerificationMethod);
  w.StringList("authentication", doc.Authentication);
  w.StringList("assertionMethod", doc.AssertionMethod);
  w.StringList("keyAgreement", doc.KeyAgreement);
  writeListOmitEmpty(w, "service", doc.Service);
  if (doc.DNSSecAnchor) {
    w.Key("dnsSecAnchor");
    WriteJSON(w, *doc.DNSSecAnchor);
  }
  writeListOmitEmpty(w, "keyHistory", doc.KeyHistory);
  w.EndObject();
}

errors::Result<DIDDocument> ParseDIDDocument(std::string_view text) {
  return json::Decode<DIDDocument>(text);
}

std::string EncodeDIDDocument(const DIDDocument& doc) {
  return json::Encode(doc, json::kCompactHTML);
}

std::string Fragment(std::string_view id) {
  const size_t hash = id.rfind('#');
  return hash == std::string_view::npos ? std::string() : std::string(id.substr(hash + 1));
}

}  // namespace sealwick::didcore
