/*
 * Names the tools of a JavaScript project from the packages in its manifest and a few files in its
 * root. Each detector fills its own fields of the record and leaves them alone when it finds
 * nothing, so none depends on another's result. Within a detector the order of the tests is the
 * ranking: in an `else if` chain the first match decides. Notes are appended to a shared list, so
 * the order of the calls is also the order of the notes.
 */
#include <string_view>

#include "scaffold/analysis_probes.hpp"

namespace qz::scaffold::analysis {
namespace dependency_stack_detail {

// Holds references only, so the manifest and the root must outlive it; it is built and used within
// one call.
struct Lookup {
  const json::Value& manifest;
  const Path& root;
  [[nodiscard]] bool dep(std::string_view package) const { return has_dependency(manifest, package); }
  [[nodiscard]] bool file(std::string_view name) const { return entry_exists(root / name); }
};

// "{existing} + {service}" when a database is already named.
void add_database_service(ProjectAnalysis& record, std::string_view service) {
  record.database = record.database ? *record.database + " + " + std::string(service) : std::string(service);
}

void detect_styling(const Lookup& at, ProjectAnalysis& record) {
  if (at.dep("tailwindcss")) {
    // "^3.4.1" gives "Tailwind CSS 3.4.1"; a version without a digit leaves the bare name.
    auto version = dependency_version(at.manifest, "tailwindcss");
    record.css_framework = version ? "Tailwind CSS " + *version : "Tailwind CSS";
  } else if (at.dep("@chakra-ui/react")) {
    record.css_framework = "Chakra UI";
  } else if (at.dep("@mui/material")) {
    record.css_framework = "Material UI";
  } else if (at.dep("styled-components")) {
    record.css_framework = "styled-components";
  }
}

// These tests are separate, not a chain, so their order matters. Drizzle replaces what Prisma set,
// the hosted services are appended to whatever is there, and Mongoose replaces the database text
// last. Drizzle with Supabase gives "Drizzle ORM + Supabase".
void detect_data_layer(const Lookup& at, ProjectAnalysis& record) {
  if (at.dep("@prisma/client") || at.dep("prisma")) {
    record.orm = "Prisma";
    // The package alone sets only the ORM; the database is named once the schema file exists too.
    if (at.file("prisma/schema.prisma")) record.database = "Prisma ORM";
  }
  if (at.dep("drizzle-orm")) {
    record.orm = "Drizzle";
    record.database = "Drizzle ORM";
  }
  if (at.dep("@supabase/supabase-js")) add_database_service(record, "Supabase");
  if (at.dep("firebase") || at.dep("firebase-admin")) add_database_service(record, "Firebase");
  if (at.dep("mongoose")) {
    record.orm = "Mongoose";
    record.database = "MongoDB (Mongoose)";
  }
}

void detect_auth(const Lookup& at, ProjectAnalysis& record) {
  if (at.dep("next-auth") || at.dep("@auth/core")) {
    record.auth = "NextAuth.js / Auth.js";
  } else if (at.dep("@clerk/nextjs") || at.dep("@clerk/clerk-react")) {
    record.auth = "Clerk";
  } else if (at.dep("lucia") || at.dep("lucia-auth")) {
    record.auth = "Lucia Auth";
  } else if (at.dep("@supabase/auth-helpers-nextjs") || at.dep("@supabase/ssr")) {
    record.auth = "Supabase Auth";
  } else if (at.dep("passport")) {
    record.auth = "Passport.js";
  }
}

void detect_testing(const Lookup& at, ProjectAnalysis& record) {
  if (at.dep("vitest")) {
    record.test_framework = "Vitest";
  } else if (at.dep("jest")) {
    record.test_framework = "Jest";
  }
  // Joins the end-to-end runner to a unit runner found before: Vitest and Playwright give "Vitest
  // + Playwright (E2E)", Playwright alone just "Playwright". It must therefore run after the unit
  // tests are looked up.
  auto with_unit_runner = [&](std::string_view runner) {
    const bool has_unit = record.test_framework && !record.test_framework->empty();
    record.test_framework =
        has_unit ? *record.test_framework + " + " + std::string(runner) + " (E2E)" : std::string(runner);
  };
  if (at.dep("@playwright/test") || at.dep("playwright")) {
    with_unit_runner("Playwright");
  } else if (at.dep("cypress")) {
    with_unit_runner("Cypress");
  }
}

void detect_state_management(const Lookup& at, ProjectAnalysis& record) {
  if (at.dep("zustand")) {
    record.state_management = "Zustand";
  } else if (at.dep("@reduxjs/toolkit") || at.dep("redux")) {
    record.state_management = "Redux Toolkit";
  } else if (at.dep("jotai")) {
    record.state_management = "Jotai";
  } else if (at.dep("recoil")) {
    record.state_management = "Recoil";
  } else if (at.dep("pinia")) {
    record.state_management = "Pinia";
  } else if (at.dep("mobx")) {
    record.state_management = "MobX";
  }
}

void detect_client_router(const Lookup& at, ProjectAnalysis& record) {
  // A router already in the record is kept.
  if (record.router_type) return;
  if (at.dep("@tanstack/react-router")) {
    record.router_type = "TanStack Router (file-based)";
  } else if (at.dep("react-router-dom") || at.dep("react-router")) {
    auto version = dependency_version(at.manifest, "react-router-dom");
    if (!version) version = dependency_version(at.manifest, "react-router");
    // A version found here starts with a digit and so is not empty, which makes `front` valid.
    // "^6.22.0" gives "React Router 6.22.0", while "5.3.4" gives the bare name.
    const bool modern = version && (version->front() == '7' || version->front() == '6');
    record.router_type = modern ? "React Router " + *version : std::string("React Router");
  } else if (at.dep("wouter")) {
    record.router_type = "Wouter";
  }
}

void detect_ui_library(const Lookup& at, ProjectAnalysis& record) {
  // `components.json` outranks the packages below, so a project that also lists a Radix package is
  // still named shadcn/ui.
  if (at.file("components.json")) {
    record.ui_library = "shadcn/ui";
    record.architecture_notes.emplace_back("UI: shadcn/ui \u2014 add components with `npx shadcn@latest add {name}`");
  }
  if (record.ui_library) return;
  if (at.dep("@radix-ui/react-dialog") || at.dep("@radix-ui/themes")) {
    record.ui_library = "Radix UI";
  } else if (at.dep("antd")) {
    record.ui_library = "Ant Design";
  } else if (at.dep("@headlessui/react")) {
    record.ui_library = "Headless UI";
  } else if (at.dep("@mantine/core")) {
    record.ui_library = "Mantine";
  } else if (at.dep("daisyui")) {
    record.ui_library = "daisyUI";
  } else if (at.dep("@nextui-org/react")) {
    record.ui_library = "NextUI";
  } else if (at.dep("flowbite-react") || at.dep("flowbite")) {
    record.ui_library = "Flowbite";
  }
}

// The Dockerfile is tested last because it says least about the host: with `fly.toml` beside it
// the answer is "Fly.io". Only Vercel is also recognised by a package.
void detect_deployment(const Lookup& at, ProjectAnalysis& record) {
  if (at.file("vercel.json") || at.dep("vercel")) {
    record.deployment = "Vercel";
  } else if (at.file("netlify.toml")) {
    record.deployment = "Netlify";
  } else if (at.file("fly.toml")) {
    record.deployment = "Fly.io";
  } else if (at.file("render.yaml")) {
    record.deployment = "Render";
  } else if (at.file("railway.json") || at.file("railway.toml")) {
    record.deployment = "Railway";
  } else if (at.file("Dockerfile")) {
    record.deployment = "Docker";
  }
}

}  // namespace dependency_stack_detail

void detect_dependency_stack(const json::Value& manifest, const Path& root, ProjectAnalysis& record) {
  using namespace dependency_stack_detail;
  const Lookup at{manifest, root};
  detect_styling(at, record);
  detect_data_layer(at, record);
  detect_auth(at, record);
  detect_testing(at, record);
  detect_state_management(at, record);
  detect_client_router(at, record);
  if (at.dep("@tanstack/react-query")) record.architecture_notes.emplace_back("Data fetching: TanStack Query");
  detect_ui_library(at, record);
  // The key alone decides; its value is not looked at, so an empty list counts too.
  if (manifest.find("workspaces") != nullptr) {
    record.has_monorepo = true;
    record.architecture_notes.emplace_back("Monorepo with npm/yarn/pnpm workspaces");
  }
  detect_deployment(at, record);
}

}  // namespace qz::scaffold::analysis
