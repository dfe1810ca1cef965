/*
 * Builds complete HTML pages as strings. Each page function assembles a body from literal markup,
 * passes the text it was given through escape_html, and hands the result to page(), which adds the
 * head, style and heading. Nothing here keeps state or checks who is asking: the CallerPage and
 * AreaRow values must be filled in beforehand. The field names and form targets written here are
 * the ones Front's routes read, so the two must change together.
 */
#include "board/web/web_pages.h"

namespace board::web {
namespace {

const char* kStyle =
    "body{font-family:sans-serif;max-width:40em;margin:0 auto;padding:1em;line-height:1.4}"
    "form{margin:1em 0}input,button{font-size:1em;padding:.4em;margin:.2em 0}"
    "label{display:block;margin-top:.5em}pre{white-space:pre-wrap;background:#f4f4f4;padding:.5em}"
    "table{border-collapse:collapse}td,th{padding:.3em .6em;text-align:left;border-bottom:1px solid #ddd}"
    ".note{background:#ffd;padding:.5em}";

// Escapes the title and board name itself but inserts the body as it stands, since that is already
// markup. Whoever builds a body must therefore escape its variable parts first.
std::string page(const std::string& board_name, const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" + escape_html(title) + " - " + escape_html(board_name) + "</title><style>" + kStyle +
         "</style></head><body><header><h1>" + escape_html(board_name) + "</h1></header><main>" + body +
         "</main></body></html>\n";
}

// Carries the session's token in a POST form; Front::csrf_ok compares the field of this name with
// the request's own token. The log-in form has none, because no session exists yet.
std::string csrf_field(const std::string& csrf) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + escape_html(csrf) + "\">";
}

// An empty note yields no paragraph at all, so callers can add the result without testing it.
std::string note_of(const std::string& note) {
  return note.empty() ? std::string() : "<p class=\"note\" role=\"status\">" + escape_html(note) + "</p>";
}

}  // namespace

// Works for element text and for quoted attribute values, since both kinds of quote are replaced.
// Each input character is looked at once, so the ampersand of a replacement is not escaped again:
// <b> becomes &lt;b&gt;. Escaping a text twice would show the entities to the reader.
std::string escape_html(std::string_view text) {
  std::string out;
  // Only a lower estimate: the string still grows when characters turn into longer entities.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Control characters a caller wrote are shown as nothing.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') out += c;
    }
  }
  return out;
}

std::string login_page(const std::string& board_name, const std::string& note) {
  return page(board_name, "Log in",
              "<h2>Log in</h2>" + note_of(note) +
                  "<form method=\"post\" action=\"/login\">"
                  "<label for=\"name\">Name</label><input id=\"name\" name=\"name\" autocomplete=\"username\" required>"
                  "<label for=\"password\">Password</label>"
                  "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" required>"
                  "<div><button type=\"submit\" id=\"login\">Log in</button></div></form>");
}

// The counts block is left out when there are none, while the forms are always there. Those that
// change something by POST each carry the token, as the route refuses a session's POST without it.
std::string caller_page(const CallerPage& p) {
  std::string body = "<p>Logged in as <strong>" + escape_html(p.caller) + "</strong>.</p>" + note_of(p.note);
  body += "<h2>Your mail</h2>";
  if (!p.counts.empty()) body += "<pre id=\"counts\">" + escape_html(p.counts) + "</pre>";
  // A GET form with no token: for /packet the route relies on its cross-site check alone.
  body += "<form method=\"get\" action=\"/packet\"><button type=\"submit\" id=\"download\">Download packet</button></form>";
  // A browser sends a ticked box as name=1 and an unticked one not at all, which is why
  // save_choices looks only at whether the field is present. Name and label go in unescaped, so
  // they must stay literals.
  auto box = [](const char* name, const char* label, bool on) {
    return std::string("<label><input type=\"checkbox\" name=\"") + name + "\" value=\"1\"" + (on ? " checked" : "") +
           "> " + label + "</label>";
  };
  body += "<form method=\"post\" action=\"/settings\">" + csrf_field(p.csrf) +
          "<fieldset><legend>Your packets collect</legend>" + box("email", "e-mail", p.collect.email) +
          box("public", "public messages", p.collect.public_messages) + box("bulletins", "bulletins", p.collect.bulletins) +
          box("files", "new file listings", p.collect.files) + box("networks", "echo areas", p.collect.networks) +
          "</fieldset><button type=\"submit\" id=\"save\">Save</button></form>";
  // The multipart encoding is what makes a browser send the file's contents; with the default
  // encoding only its name would arrive.
  body += "<h2>Send replies</h2><form method=\"post\" action=\"/reply\" enctype=\"multipart/form-data\">" +
          csrf_field(p.csrf) +
          "<label for=\"rep\">Reply packet (.REP)</label><input id=\"rep\" name=\"rep\" type=\"file\" required>"
          "<div><button type=\"submit\" id=\"upload\">Upload replies</button></div></form>";
  body += "<p><a href=\"/areas\" id=\"areas\">Echo areas</a></p>";
  body += "<form method=\"post\" action=\"/logout\">" + csrf_field(p.csrf) +
          "<button type=\"submit\" id=\"logout\">Log out</button></form>";
  return page(p.board_name, "Offline mail", body);
}

// Of the CallerPage only the board name, token and note are used here. Areas fill the table, while
// networks fill the subscribe form, so a caller without areas can still add his first one.
std::string areas_page(const CallerPage& p, const std::vector<AreaRow>& areas,
                       const std::vector<std::pair<int, std::string>>& networks) {
  std::string body = "<p><a href=\"/\">Back</a></p><h2>Echo areas</h2>" + note_of(p.note);
  if (areas.empty()) body += "<p>You have no echo areas yet.</p>";
  else body += "<table><tr><th>Network</th><th>Area</th><th>In packets</th><th></th></tr>";
  // Each row holds a form of its own, with network and tag as hidden fields; the button pressed
  // supplies the action. A selected area offers only unsubscribe, any other only subscribe.
  for (const AreaRow& a : areas) {
    body += "<tr><td>" + escape_html(a.network_name) + "</td><td>" + escape_html(a.tag) + "</td><td>" +
            (a.selected ? "yes" : "no") + "</td><td><form method=\"post\" action=\"/areas\">" + csrf_field(p.csrf) +
            "<input type=\"hidden\" name=\"network\" value=\"" + std::to_string(a.network) +
            "\"><input type=\"hidden\" name=\"tag\" value=\"" + escape_html(a.tag) + "\">" +
            (a.selected ? "<button name=\"action\" value=\"unsubscribe\">Unsubscribe</button>"
                        : "<button name=\"action\" value=\"subscribe\">Subscribe</button>") +
            "</form></td></tr>";
  }
  // Must test the same condition as the opening tag above, or the table would be left unbalanced.
  if (!areas.empty()) body += "</table>";
  if (!networks.empty()) {
    body += "<h3>Subscribe to an area</h3><form method=\"post\" action=\"/areas\">" + csrf_field(p.csrf) +
            "<label for=\"network\">Network</label><select id=\"network\" name=\"network\">";
    // The caller sees the name, but the number is what is posted back and looked up in
    // Front::areas.
    for (const auto& [number, name] : networks)
      body += "<option value=\"" + std::to_string(number) + "\">" + escape_html(name) + "</option>";
    body += "</select><label for=\"tag\">Area tag</label><input id=\"tag\" name=\"tag\" required>"
            "<input type=\"hidden\" name=\"action\" value=\"subscribe\">"
            "<div><button type=\"submit\" id=\"subscribe\">Subscribe</button></div></form>";
  }
  return page(p.board_name, "Echo areas", body);
}

// The pre element keeps the line breaks, which escape_html lets through along with tabs.
std::string lines_page(const std::string& board_name, const std::string& title, const std::string& lines) {
  return page(board_name, title,
              "<h2>" + escape_html(title) + "</h2><pre id=\"lines\">" + escape_html(lines) +
                  "</pre><p><a href=\"/\">Back</a></p>");
}

}  // namespace board::web
