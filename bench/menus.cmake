morvent_bench(menus DEPS morvent_skin morvent_store morvent_core morvent_platform_ui morvent_platform
              morvent_resources)
