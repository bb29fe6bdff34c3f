#pragma once

// Permission policies as companies ordinarily write them, in Rego and in YAML: validators of names,
// tags, titles, folders, e-mail addresses and URLs in any script (Unicode classes under counted
// repetitions), `\w` checks, a validator shared by several YAML rules through an anchor, paths under a
// prefix and allow-lists. Each comes with a call it allows and a call its rule denies, and the text of
// that denial. The tests decide them as the driver does; the benchmark times their loads and decisions.

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace velkor_test::ordinary_policies {

struct Policy {
  std::string name;
  std::string file;  // "policy.rego" or "policy.yaml"
  std::string text;
  std::string tool;
  std::string allowed;  // arguments (JSON) of a call the policy allows
  std::string denied;   // arguments of a call its rule denies
  std::string denial;   // the denial's message, after "Permission denied: user policy: "
};

// A table row is named by its policy's name.
inline void PrintTo(const Policy& p, std::ostream* os) {
  *os << p.name;
}

// Letters, digits, space, dot, underscore and dash of any script.
inline const std::string kName = R"(^[\p{L}\p{N} ._-]{1,64}$)";
inline const std::string kFileName = R"(^[\p{L}\p{N} ._-]{1,255}$)";
inline const std::string kFolder = R"(^(?:/[\p{L}\p{N} ._-]{1,64})+/?$)";
inline const std::string kTag = R"(^[\p{L}\p{N}_-]{1,32}$)";
inline const std::string kTitle = R"(^[\p{L}\p{M}\p{N}\p{P}\p{Zs}]{1,128}$)";
inline const std::string kEmail = R"(^[\p{L}\p{N}._%+-]{1,64}@[\p{L}\p{N}-]{1,63}(?:\.[\p{L}\p{N}-]{1,63})+$)";
inline const std::string kWordName = R"(^\w{1,64}$)";
inline const std::string kUrl = R"(^https://(?:[\p{L}\p{N}-]{1,63}\.)+\p{L}{2,24}(?:/\S*)?$)";
inline const std::string kUnderDocuments = R"(^/home/ana/Documents/(?:[\p{L}\p{N} ._-]{1,64}/)*[\p{L}\p{N} ._-]{1,64}$)";
// Ten fields of a form, each checked by a validator of its own.
inline const std::vector<std::pair<std::string, std::string>> kFormFields = {
    {"name", kName},
    {"tag", kTag},
    {"title", kTitle},
    {"folder", kFolder},
    {"first_name", R"(^[\p{L}\p{M} '-]{1,40}$)"},
    {"last_name", R"(^[\p{L}\p{M} .'-]{1,40}$)"},
    {"city", R"(^[\p{L}\p{M} ,.'-]{1,40}$)"},
    {"company", R"(^[\p{L}\p{M}\p{N} .,&'-]{1,64}$)"},
    {"label", R"(^[\p{L}\p{N}._-]{1,32}$)"},
    {"comment", R"(^[\p{L}\p{N}\p{P}\p{Zs}]{0,80}$)"},
};

// Ten fields of a form each checked as a title is, of its own least length: ten distinct patterns of
// a title's size (a pattern written twice is compiled once, so the same text ten times would be one).
inline std::vector<std::pair<std::string, std::string>> ten_titles() {
  const std::vector<std::string> fields = {"title",   "subtitle", "heading", "caption", "summary",
                                           "chapter", "section",  "slide",   "album",   "event"};
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out.emplace_back(fields[i], R"(^[\p{L}\p{M}\p{N}\p{P}\p{Zs}]{)" + std::to_string(i + 1) + ",128}$");
  }
  return out;
}

// A description of up to a thousand characters, several lines, symbols included: Go compiles it, RE2
// written out copy by copy would need 1,400,000 instructions.
inline const std::string kDescription = R"(^[\p{L}\p{M}\p{N}\p{P}\p{S}\p{Zs}\n]{0,1000}$)";

// A sign-up and shipping form of thirty fields, each with its own class and length.
struct FormField {
  std::string name;
  std::string pattern;
  std::string value;  // one the pattern accepts
};
inline std::vector<FormField> thirty_fields() {
  const std::string person = R"([\p{L}\p{M} .'-])";
  const std::string code = R"([\p{Lu}\p{N}-])";
  const std::string phone = R"([\d +()-])";
  const std::string text = R"([\p{L}\p{M}\p{N}\p{P}\p{Zs}])";
  const auto field = [](std::string name, const std::string& item, int least, int most, std::string value) {
    return FormField{std::move(name), "^" + item + "{" + std::to_string(least) + "," + std::to_string(most) + "}$",
                     std::move(value)};
  };
  return {field("first_name", person, 1, 40, "Zoë"),          field("middle_name", person, 0, 41, ""),
          field("last_name", person, 1, 60, "O'Brien-Núñez"), field("nickname", person, 0, 24, "Zo"),
          field("billing_name", person, 1, 80, "Zoë Núñez"), field("shipping_name", person, 1, 81, "Zoë Núñez"),
          field("company", text, 0, 100, "Müller & Söhne"),  field("department", text, 0, 60, "Ventas"),
          field("job_title", text, 0, 64, "Jefa de ventas"), field("street", text, 1, 120, "Rua Augusta, 1500"),
          field("street_2", text, 0, 121, "Apto. 3ºB"),      field("city", person, 1, 64, "São Paulo"),
          field("region", person, 0, 65, "SP"),              field("postal_code", code, 3, 10, "01310-100"),
          field("country", R"(\p{Lu})", 2, 2, "BR"),        field("phone", phone, 6, 20, "+55 (11) 5555-0100"),
          field("mobile", phone, 0, 21, "+55 11 95555-0101"), field("reference", code, 1, 16, "REF-2026-7"),
          field("invoice", code, 1, 17, "F-12"),             field("order", code, 1, 18, "P-0007"),
          field("product", text, 1, 90, "Cuaderno A5 — 120 hojas"), field("sku", code, 4, 32, "CU-A5-120"),
          field("color", person, 0, 30, "azul marino"),      field("size", code, 0, 8, "A5"),
          field("notes", text, 0, 500, "Entregar por la tarde, por favor."),
          field("gift_message", text, 0, 250, "¡Feliz cumpleaños, Ana!"),
          field("delivery_notes", text, 0, 300, "Portería: dejar con el conserje."),
          field("project", text, 0, 70, "Lanzamiento «Q4»"), field("team", text, 0, 50, "Equipo Sur"),
          field("cost_center", code, 2, 12, "CC-44")};
}

inline const std::string kRegoHead = "package ovro.policy\nimport rego.v1\n\n";

// A Rego policy allowing `tool` when every named argument matches its pattern.
inline std::string rego_matching(const std::string& tool,
                                 const std::vector<std::pair<std::string, std::string>>& checks) {
  std::string out = kRegoHead + "allow if {\n  input.tool == \"" + tool + "\"\n";
  for (const auto& [argument, pattern] : checks) {
    out += "  regex.match(`" + pattern + "`, input.arguments." + argument + ")\n";
  }
  return out + "}\n";
}

// A YAML policy of one rule for `tool` with a `pattern:` per named argument.
inline std::string yaml_matching(const std::string& tool,
                                 const std::vector<std::pair<std::string, std::string>>& checks) {
  std::string out = "allow:\n  - tool: " + tool + "\n    constraints:\n";
  for (const auto& [argument, pattern] : checks) {
    std::string quoted;  // a single-quoted YAML scalar writes its quote twice
    for (char c : pattern) {
      quoted += c == '\'' ? std::string("''") : std::string(1, c);
    }
    out += "      " + argument + ":\n        pattern: '" + quoted + "'\n";
  }
  return out;
}

inline std::string rego_denial(const std::string& tool) {
  return "tool '" + tool + "' is not allowed by the Rego policy";
}

inline std::string yaml_denial(const std::string& tool, const std::string& reason) {
  return "tool '" + tool + "' argument constraints were not satisfied: " + reason;
}

inline std::string unmatched(const std::string& argument) {
  return "argument '" + argument + "' does not match the required pattern";
}

// The same checks written in Rego and in YAML: two policies.
inline void both(std::vector<Policy>& out, const std::string& name, const std::string& tool,
                 const std::vector<std::pair<std::string, std::string>>& checks, const std::string& allowed,
                 const std::string& denied, const std::string& failing_argument) {
  out.push_back({"rego_" + name, "policy.rego", rego_matching(tool, checks), tool, allowed, denied,
                 rego_denial(tool)});
  out.push_back({"yaml_" + name, "policy.yaml", yaml_matching(tool, checks), tool, allowed, denied,
                 yaml_denial(tool, unmatched(failing_argument))});
}

inline std::vector<Policy> corpus() {
  std::vector<Policy> out;
  both(out, "name_tag_and_title", "save_file", {{"name", kName}, {"tag", kTag}, {"title", kTitle}},
       R"({"name":"Informe año 2026.pdf","tag":"café_2026","title":"Révision — «Q4», ¿listo?"})",
       R"({"name":"Informe año 2026.pdf","tag":"café_2026","title":"Révision 🎉"})", "title");
  both(out, "file_name_and_folder", "save_file", {{"folder", kFolder}, {"name", kFileName}},
       R"({"name":"résumé final.docx","folder":"/home/zoë/Документы/2026"})",
       R"({"name":"../résumé.docx","folder":"/home/zoë/Документы/2026"})", "name");
  both(out, "name_and_unicode_email", "send_mail", {{"email", kEmail}, {"name", kName}},
       R"({"name":"José Müller","email":"josé.müller@correo.españa.es"})",
       R"({"name":"José Müller","email":"josé.müller@correo"})", "email");
  both(out, "name_email_tag_and_title", "share_file",
       {{"email", kEmail}, {"name", kName}, {"tag", kTag}, {"title", kTitle}},
       R"j({"name":"Plan 2026","email":"ana.lópez@empresa.com","tag":"plan","title":"Plan de ventas (borrador)"})j",
       R"({"name":"Plan 2026","email":"ana.lópez@empresa.com","tag":"plan del año","title":"Plan"})", "tag");
  both(out, "word_name_tag_and_email", "create_account", {{"email", kEmail}, {"name", kWordName}, {"tag", kTag}},
       R"({"name":"ana_lopez_2","tag":"ventas","email":"ana@empresa.com"})",
       R"({"name":"ana lopez","tag":"ventas","email":"ana@empresa.com"})", "name");
  both(out, "url", "open_url", {{"url", kUrl}}, R"({"url":"https://intranet.empresa.com/informes?año=2026"})",
       R"({"url":"http://intranet.empresa.com/"})", "url");
  both(out, "ten_form_fields", "submit_form", kFormFields,
       R"({"name":"Zoë","tag":"alta","title":"Solicitud nº 7","folder":"/altas/2026","first_name":"Zoë",)"
       R"("last_name":"O'Brien-Núñez","city":"São Paulo","company":"Müller & Söhne","label":"v1.2",)"
       R"("comment":"¡Gracias!"})",
       R"({"name":"Zoë","tag":"alta","title":"Solicitud nº 7","folder":"/altas/2026","first_name":"Zoë",)"
       R"("last_name":"O'Brien-Núñez","city":"São Paulo 1","company":"Müller & Söhne","label":"v1.2",)"
       R"("comment":"¡Gracias!"})",
       "city");

  both(out, "ten_title_validators", "save_file", ten_titles(),
       R"({"title":"Plan de ventas — «Q4»","subtitle":"Borrador nº 2","heading":"Resumen ejecutivo",)"
       R"("caption":"Figura 1: ventas","summary":"Las ventas crecen un 12%","chapter":"Capítulo 3",)"
       R"("section":"Sección A.1","slide":"Diapositiva 10","album":"Fotos de 2026","event":"Reunión anual"})",
       R"({"title":"Plan de ventas — «Q4»","subtitle":"Borrador nº 2","heading":"Resumen ejecutivo",)"
       R"("caption":"Figura 1: ventas","summary":"Las ventas crecen un 12%","chapter":"Capítulo 3",)"
       R"("section":"Sección A.1","slide":"Diapositiva 10","album":"Fotos de 2026","event":"Reunión"})",
       "event");

  {
    std::string description = "Línea uno del informe: ventas +12 %, «bien».\\nLínea dos — gráficos €, ©, ½.";
    std::string thousand;  // a thousand two-byte scalars: 2,000 bytes, within the count of characters
    for (int i = 0; i < 1000; ++i) {
      thousand += "ñ";
    }
    both(out, "description_of_up_to_a_thousand_characters", "create_issue", {{"description", kDescription}},
         R"({"description":")" + description + R"("})", R"({"description":")" + thousand + R"(ñ"})", "description");
    out.push_back({"rego_description_of_a_thousand_two_byte_characters", "policy.rego",
                   rego_matching("create_issue", {{"description", kDescription}}), "create_issue",
                   R"({"description":")" + thousand + R"("})", R"({"description":"tab\tnot allowed"})",
                   rego_denial("create_issue")});
  }
  {
    std::vector<std::pair<std::string, std::string>> checks;
    std::string allowed = "{";
    std::string denied = "{";
    for (const FormField& f : thirty_fields()) {
      checks.emplace_back(f.name, f.pattern);
      const std::string sep = allowed.size() > 1 ? "," : "";
      allowed += sep + "\"" + f.name + "\":\"" + f.value + "\"";
      // The postal code written with a space its class does not hold.
      denied += sep + "\"" + f.name + "\":\"" + (f.name == "postal_code" ? "01310 100" : f.value) + "\"";
    }
    both(out, "thirty_form_fields", "submit_order", checks, allowed + "}", denied + "}", "postal_code");
  }

  // One title validator shared by three rules through an anchor, as a YAML file reuses it.
  out.push_back({"yaml_title_shared_by_three_rules_through_an_anchor", "policy.yaml",
                 "allow:\n"
                 "  - tool: save_file\n    constraints:\n      title: &title\n        pattern: '" +
                     kTitle + "'\n        max_length: 128\n"
                     "  - tool: rename_file\n    constraints:\n      title: *title\n"
                     "  - tool: share_file\n    constraints:\n      title: *title\n",
                 "share_file", R"({"title":"Presupuesto — 2026"})", R"({"title":"Presupuesto\n2026"})",
                 yaml_denial("share_file", unmatched("title"))});
  // The same validator shared by three Rego rules.
  out.push_back({"rego_title_shared_by_three_rules", "policy.rego",
                 kRegoHead + "allow if {\n  input.tool == \"save_file\"\n  regex.match(`" + kTitle +
                     "`, input.arguments.title)\n}\n\nallow if {\n  input.tool == \"rename_file\"\n  "
                     "regex.match(`" + kTitle + "`, input.arguments.title)\n}\n\nallow if {\n"
                     "  input.tool == \"share_file\"\n  regex.match(`" + kTitle + "`, input.arguments.title)\n}\n",
                 "share_file", R"({"title":"Presupuesto — 2026"})", R"({"title":"Presupuesto\n2026"})",
                 rego_denial("share_file")});
  // One file-name check for every tool that writes a file: compiled once, however many rules use it.
  {
    const std::vector<std::string> tools = {"save_file",   "rename_file", "copy_file",   "move_file",
                                            "export_file", "upload_file", "attach_file", "print_file"};
    std::string yaml = "allow:\n";
    std::string rego = kRegoHead + "writes := {";
    for (std::size_t i = 0; i < tools.size(); ++i) {
      yaml += "  - tool: " + tools[i] + "\n    constraints:\n      name: " +
              (i == 0 ? "&file_name\n        pattern: '" + kFileName + "'\n" : std::string("*file_name\n"));
      rego += (i == 0 ? "\"" : ", \"") + tools[i] + "\"";
    }
    rego += "}\n\nallow if {\n  input.tool in writes\n  regex.match(`" + kFileName + "`, input.arguments.name)\n}\n";
    out.push_back({"yaml_file_name_shared_by_eight_rules_through_an_anchor", "policy.yaml", yaml, "print_file",
                   R"({"name":"factura nº 12.pdf"})", R"({"name":"factura\tnº 12.pdf"})",
                   yaml_denial("print_file", unmatched("name"))});
    out.push_back({"rego_file_name_shared_by_eight_tools", "policy.rego", rego, "print_file",
                   R"({"name":"factura nº 12.pdf"})", R"({"name":"factura\tnº 12.pdf"})", rego_denial("print_file")});
  }
  // Paths under a prefix.
  out.push_back({"rego_path_under_a_prefix", "policy.rego",
                 kRegoHead + "allow if {\n  input.tool == \"read_file\"\n"
                             "  startswith(input.arguments.path, \"/home/ana/Documents/\")\n"
                             "  not contains(input.arguments.path, \"/../\")\n"
                             "  regex.match(`" + kUnderDocuments + "`, input.arguments.path)\n}\n",
                 "read_file", R"({"path":"/home/ana/Documents/Facturas 2026/enero.pdf"})",
                 R"({"path":"/home/ana/Documents/../.ssh/id_ed25519"})", rego_denial("read_file")});
  out.push_back({"yaml_path_under_a_prefix", "policy.yaml", yaml_matching("read_file", {{"path", kUnderDocuments}}),
                 "read_file", R"({"path":"/home/ana/Documents/Facturas 2026/enero.pdf"})",
                 R"({"path":"/home/ana/.ssh/id_ed25519"})", yaml_denial("read_file", unmatched("path"))});
  // Allow-lists, beside a title check.
  out.push_back({"rego_allow_list_and_title", "policy.rego",
                 kRegoHead + "apps := {\"com.example.mail\", \"com.example.calendar\", \"org.libre.writer\"}\n\n"
                             "allow if {\n  input.tool == \"focus_window\"\n  input.arguments.app in apps\n"
                             "  regex.match(`" + kTitle + "`, input.arguments.title)\n}\n",
                 "focus_window", R"({"app":"org.libre.writer","title":"Carta — Señora Núñez"})",
                 R"({"app":"com.example.terminal","title":"Carta"})", rego_denial("focus_window")});
  out.push_back({"yaml_allow_list_and_title", "policy.yaml",
                 "allow:\n  tools: [screenshot]\n  rules:\n    - tool: focus_window\n      constraints:\n"
                 "        app:\n          allowed: [com.example.mail, com.example.calendar, org.libre.writer]\n"
                 "        title:\n          pattern: '" + kTitle + "'\n",
                 "focus_window", R"({"app":"org.libre.writer","title":"Carta — Señora Núñez"})",
                 R"({"app":"com.example.terminal","title":"Carta"})",
                 yaml_denial("focus_window", "argument 'app' is not in the allowed values")});
  return out;
}

}  // namespace velkor_test::ordinary_policies
