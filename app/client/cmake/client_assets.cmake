# Application assets compiled into the core library, read at ":/assets/...".
qt_add_resources(tavolune_client_core client_assets
    PREFIX "/"
    FILES assets/licenses/desktop-notices.txt
          assets/waiting_room/mix-deck.png
          assets/waiting_room/phone-remote.png)
