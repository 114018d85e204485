# Settings of the build: cache variables turned into one generated header
# (platform/settings.h reads it). Safe defaults: nothing here makes the tests
# touch the network (the app itself reaches VIES, a free public service).
# Lists are CMake lists (";"-separated).

# Backend deployment options: identify the hosted backend project; unused by
# the embedded engines.
set(VT_BACKEND_API_KEY "" CACHE STRING "Backend client API key")
set(VT_BACKEND_APP_ID "" CACHE STRING "Backend application id")
set(VT_BACKEND_MESSAGING_SENDER_ID "" CACHE STRING "Backend messaging sender id")
set(VT_BACKEND_PROJECT_ID "vantoro-local" CACHE STRING "Backend project id")
set(VT_BACKEND_STORAGE_BUCKET "" CACHE STRING "Backend object-storage bucket")
set(VT_BACKEND_APPLE_BUNDLE_ID "it.vantoro.app" CACHE STRING "Apple bundle identifier")

# Outside services the local backend forwards to. VIES is public and needs no
# key. The company-data service is reached only when both its base address
# and its token are set (empty: company lookups answer "unavailable"); the
# token is sent only over https (or to this machine) and never logged.
set(VT_VIES_URL "https://ec.europa.eu/taxation_customs/vies/rest-api/check-vat-number"
    CACHE STRING "VIES REST check endpoint; empty means VIES checks are unavailable")
set(VT_COMPANY_SERVICE_URL "" CACHE STRING "Base address of the company-data service; empty means unavailable")
set(VT_COMPANY_SERVICE_TOKEN "" CACHE STRING "Bearer token of the company-data service")

# Accountant invitations: the code is appended to these two addresses to
# make the invitation's web link and the link that opens the app.
set(VT_INVITE_LINK_BASE "https://vantoro.it/invito/" CACHE STRING "Base of an invitation's web link (the code follows)")
set(VT_INVITE_DEEP_LINK_BASE "vantoro://invito/" CACHE STRING "Base of an invitation's app link (the code follows)")

# AI tax assistant: a chat-completions endpoint of the common JSON form
# ("model" and "messages" sent, choices[0].message.content read). These give
# only the defaults of the address and the model; the key is never built in:
# each user sets it in Profilo > "Assistente fiscale" (kept in the system
# keychain). https only, or plain http to this machine.
set(VT_FISCO_CHAT_URL "" CACHE STRING "Default chat-completions endpoint of the tax assistant")
set(VT_FISCO_CHAT_MODEL "" CACHE STRING "Default model name sent to the tax assistant's endpoint")
if(DEFINED CACHE{VT_FISCO_CHAT_KEY})
  if(VT_FISCO_CHAT_KEY)
    message(WARNING "VT_FISCO_CHAT_KEY is ignored: the key is never built into the program; set it in Profilo > Assistente fiscale.")
  endif()
  unset(VT_FISCO_CHAT_KEY CACHE)
endif()

# Update check and links.
set(VT_VERSION_FILE_URL "" CACHE STRING "Location of the version file; empty means no update check")
set(VT_DOWNLOAD_PAGE "https://vantoro.it/download" CACHE STRING "Default download page")
set(VT_PRIVACY_PAGE "https://vantoro.it/privacy" CACHE STRING "Privacy page")
set(VT_SUPPORT_EMAIL "supporto@vantoro.it" CACHE STRING "Support e-mail address")
set(VT_TAX_AGENCY_PORTAL "https://ivaservizi.agenziaentrate.gov.it/portale/" CACHE STRING "Tax agency e-invoicing portal")
set(VT_WHATSAPP_BASE "https://wa.me/" CACHE STRING "WhatsApp click-to-chat base address")
# The two official sites named under the tax deadlines.
set(VT_TAX_AGENCY_SITE "https://www.agenziaentrate.gov.it" CACHE STRING "Tax agency web site")
set(VT_INPS_SITE "https://www.inps.it" CACHE STRING "INPS web site")

# Partners: the intro slides' and the fund card's account link, the robo-advisor
# link (empty: off) and the built-in business-account offers.
set(VT_PARTNER_LINK "https://www.mypos.com/it-it" CACHE STRING "Partner account-opening link")
set(VT_PARTNER_ROBO_LINK "" CACHE STRING "Robo-advisor partner link; empty means off")
set(VT_PARTNER_FINOM_URL "https://finom.co/it-it/" CACHE STRING "Built-in partner offer: Finom")
set(VT_PARTNER_QONTO_URL "https://qonto.com/it" CACHE STRING "Built-in partner offer: Qonto")
set(VT_PARTNER_AXERVE_URL "https://www.axerve.com/" CACHE STRING "Built-in partner offer: Axerve")

# Accounts: review addresses (no verification e-mail) and allow-lists of uids.
set(VT_REVIEW_ACCOUNTS "" CACHE STRING "Review account e-mail addresses (list)")
set(VT_COURTESY_EMAIL_ALLOWLIST "" CACHE STRING "Account ids that see the courtesy e-mail route (list)")
set(VT_CARD_PAYMENT_ALLOWLIST "" CACHE STRING "Account ids that see the card-payment link (list)")
set(VT_VENDING_SYNC_ALLOWLIST "" CACHE STRING "Account ids that see the vending-receipts sync card (list)")
set(VT_PEC_DOMAINS "pec.it;legalmail.it;arubapec.it;postecert.it;pecimprese.it;gigapec.it;sicurezzapostale.it;pec.libero.it"
    CACHE STRING "Mail domains of the certified-mail providers (list)")

# Invoice PDF branding: on when the issuer's VAT digits equal VT_BRAND_PIVA.
set(VT_BRAND_PIVA "" CACHE STRING "Branding: VAT number (digits)")
set(VT_BRAND_REA "" CACHE STRING "Branding: company-register number")
set(VT_BRAND_PEC "" CACHE STRING "Branding: PEC address")
set(VT_BRAND_WEB "" CACHE STRING "Branding: web address")

# Map of the analytics screen.
# The template fills {s} with a-d and leaves {r} (high-density tiles) empty.
set(VT_MAP_TILE_URL "https://{s}.basemaps.cartocdn.com/dark_all/{z}/{x}/{y}{r}.png" CACHE STRING "Raster tile URL template")
set(VT_MAP_USER_AGENT "VantoroMappa/${PROJECT_VERSION} (${VT_BACKEND_APPLE_BUNDLE_ID})" CACHE STRING "User agent of the tile requests")

# Sign-in. An empty Google client id makes Google sign-in unavailable.
set(VT_GOOGLE_CLIENT_ID "" CACHE STRING "Google desktop OAuth client id; empty means Google sign-in unavailable")
set(VT_GOOGLE_CLIENT_SECRET "" CACHE STRING "Google desktop OAuth client secret")
set(VT_GOOGLE_AUTH_URL "https://accounts.google.com/o/oauth2/v2/auth" CACHE STRING "Google authorization endpoint")
set(VT_GOOGLE_TOKEN_URL "https://oauth2.googleapis.com/token" CACHE STRING "Google token endpoint")
set(VT_PASSWORD_HASH_COST "interactive" CACHE STRING "Argon2id cost of local passwords: min, interactive, moderate or sensitive")
set(VT_AUTH_LINK_PORT "47823" CACHE STRING "127.0.0.1 port of the local e-mail links (another free port when taken)")

foreach(var VT_REVIEW_ACCOUNTS VT_COURTESY_EMAIL_ALLOWLIST VT_CARD_PAYMENT_ALLOWLIST
            VT_VENDING_SYNC_ALLOWLIST VT_PEC_DOMAINS)
  list(JOIN ${var} "," ${var}_JOINED)
endforeach()

set(VT_SETTINGS_IN ${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in)
set(VT_SETTINGS_OUT ${CMAKE_BINARY_DIR}/generated/build_settings.h)
configure_file(${VT_SETTINGS_IN} ${VT_SETTINGS_OUT} @ONLY)
